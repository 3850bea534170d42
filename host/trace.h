#pragma once

#include <string_view>

#include "debug_level.h"

namespace host {

inline bool tracing() { return ossieDebugLevel > 2; }

// "<component>: <text><detail>" on standard output when tracing, one write.
void trace(std::string_view component, std::string_view text, std::string_view detail = {});

}  // namespace host
