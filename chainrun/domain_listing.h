#pragma once

#include <string>
#include <vector>

#include "chainrun/options.h"
#include "profiles/domain_roots.h"
#include "profiles/profile_search.h"

// What a domain holds, for `chainrun --list`: one line per waveform
// (waveforms/NAME.sad.xml in the waveform search's folders) and per component
// (ROOT/NAME/profile/*.spd.xml or ROOT/NAME/*.spd.xml in the domain roots),
// the first of a name winning as it does when a waveform or a '/'-name is
// looked up. Text from the files stands as it is; list_domain writes each
// line escaped (support/line_output.h), so each entry stays one line.
namespace chainrun {

//   waveform  NAME  PATH  components: USAGE (PACKAGE), ...  connections: ...  properties: ...
//   component  NAME  /NAME/profile/NAME.spd.xml  PATH  ports: ...  properties: ...
// An entry whose profiles do not load says so in place of its contents:
//   component  ?  /broken/broken.spd.xml  PATH  fault: FILE:LINE: what is wrong
std::vector<std::string> domain_listing(const profiles::DomainRoots& roots,
                                        const profiles::ProfileSearch& waveforms);

// `chainrun --list`: the listing of the options' domain on standard output.
// Returns the exit status: 0, or 1 when standard output refused the lines.
int list_domain(const Options& options);

}  // namespace chainrun
