#pragma once

#include "chainrun/options.h"
#include "profiles/domain_roots.h"
#include "profiles/profile_search.h"

// The domain a run of chainrun works in: its roots, where '/'-names in the
// profiles resolve, and the folders a waveform given by name is looked for in.
namespace chainrun {

// --domain DIR..., then SCACHAIN_DOMAIN's folders, then the installed
// profiles, then the source tree.
profiles::DomainRoots domain_roots(const Options& options);

// The domain roots, then SCACHAIN_PROFILE_PATH's folders, then --profiles.
profiles::ProfileSearch waveform_search(const Options& options);

// Puts the --domain folders in front of SCACHAIN_DOMAIN, so that the tools
// chainrun starts (the scope reads the same SAD) see the same roots. Call
// before any thread starts.
void pass_domain_on(const Options& options);

}  // namespace chainrun
