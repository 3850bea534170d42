/*
 * Gathers folders from the parsed options and the environment for the profile library. The search
 * is built on the same roots that domain_roots gives, so both agree on their order.
 */
#include "chainrun/domain_choice.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace chainrun {

profiles::DomainRoots domain_roots(const Options& options) {
  return profiles::DomainRoots::standard(std::getenv(profiles::kDomainVariable),
                                         options.domain_roots);
}

profiles::ProfileSearch waveform_search(const Options& options) {
  return profiles::ProfileSearch::standard(
      domain_roots(options), std::getenv(profiles::kProfilePathVariable), options.profile_folders);
}

void pass_domain_on(const Options& options) {
  if (options.domain_roots.empty()) return;
  std::string roots;
  for (const auto& folder : options.domain_roots) {
    if (!roots.empty()) roots += ':';
    // Made absolute so that a tool started in another working directory still finds it: in /w, "a"
    // and "b" become "/w/a:/w/b".
    roots += std::filesystem::absolute(folder).string();
  }
  // An unset or empty variable adds nothing, not even a trailing colon.
  if (const char* before = std::getenv(profiles::kDomainVariable); before && *before)
    roots += std::string(":") + before;
  ::setenv(profiles::kDomainVariable, roots.c_str(), 1);
}

}  // namespace chainrun
