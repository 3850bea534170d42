#pragma once

#include "chainctl/commands.h"
#include "chainctl/session.h"

namespace chainctl {

// `chainctl plot NAME.PORT FILE.svg|FILE.png`: taps a running component's
// sample output port for a few packets, draws them as the launcher's plot
// does (signal, eye, spectrum), disconnects and returns.
void port_plot(const Session& session, const Options& options);

}  // namespace chainctl
