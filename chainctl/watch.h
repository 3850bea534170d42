#pragma once

#include "chainctl/commands.h"
#include "chainctl/session.h"

namespace chainctl {

// `chainctl watch NAME...`: the traffic of every port of the named components,
// refreshed every interval. On a terminal the view is redrawn in place, like
// top; on a pipe or file each refresh is one line.
void watch(const Session& session, const Options& options);

}  // namespace chainctl
