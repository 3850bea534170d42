/*
 * Finds the PRF files installed below the search folders and picks the one that fits a component.
 * installed_profiles lists and loads them, and best_profile scores a loaded file by how many of
 * its declared ids the component answered. Order counts, since a tie goes to the earlier
 * candidate.
 */
#include "chainctl/profile_choice.h"

#include <algorithm>

namespace chainctl {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> property_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // With an error_code, a folder that cannot be opened gives an empty range and no exception, so
  // an entry without a profile folder adds nothing.
  for (const auto& component : fs::directory_iterator(folder, error)) {
    const fs::path profile = component.path() / "profile";
    for (const auto& file : fs::directory_iterator(profile, error)) {
      const std::string name = file.path().filename().string();
      if (name.ends_with(".prf.xml")) files.push_back(file.path());
    }
  }
  // Directory order is unspecified; sorting makes the choice between equal matches repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<profiles::PropertyFile> installed_profiles(const profiles::ProfileSearch& search) {
  std::vector<fs::path> files;
  for (const auto& place : search.places())
    for (auto& file : property_files(place.folder)) files.push_back(std::move(file));
  std::vector<profiles::PropertyFile> found;
  for (const auto& file : files) {
    try {
      found.push_back(profiles::load_property_file(file));
    } catch (const profiles::ProfileError&) {
    }
  }
  return found;
}

const profiles::PropertyFile* best_profile(const std::vector<profiles::PropertyFile>& candidates,
                                           const std::set<std::string>& answered_ids) {
  const profiles::PropertyFile* best = nullptr;
  std::size_t best_matches = 0;
  for (const auto& candidate : candidates) {
    std::size_t matches = 0;
    for (const auto& p : candidate.properties) matches += answered_ids.count(p.id);
    for (const auto& s : candidate.structs) matches += answered_ids.count(s.id);
    // Strictly more: of candidates with 3, 5 and 5 matches the second wins, and when none matches
    // best stays null.
    if (matches > best_matches) {
      best = &candidate;
      best_matches = matches;
    }
  }
  return best;
}

}  // namespace chainctl
