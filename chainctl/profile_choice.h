#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "profiles/domain_profiles.h"
#include "profiles/profile_search.h"

namespace chainctl {

// Every readable PRF in the searched folders, as the components install them
// (FOLDER/<component>/profile/<component>.prf.xml), in search order. Files that
// do not parse are left out: they describe nothing we could rely on.
std::vector<profiles::PropertyFile> installed_profiles(const profiles::ProfileSearch& search);

// The PRF that describes a component whose query answered these ids: the
// candidate with the most of them; null when none has any.
const profiles::PropertyFile* best_profile(const std::vector<profiles::PropertyFile>& candidates,
                                           const std::set<std::string>& answered_ids);

}  // namespace chainctl
