#pragma once

#include <string_view>

#include "framework/debug_level.h"

namespace host {

inline bool tracing() { return scaDebugLevel > 2; }

// "<component>: <text><detail>" on standard output when tracing, one write.
void trace(std::string_view component, std::string_view text, std::string_view detail = {});

}  // namespace host
