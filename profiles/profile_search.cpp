#include "profiles/profile_search.h"

#include <string_view>

#include "support/paths.h"

// Set by the build: the installed profiles relative to the installed programs,
// and the source tree (empty when the build is for a package).
#ifndef CHAIN_INSTALLED_PROFILES
#error "CHAIN_INSTALLED_PROFILES must name the installed profiles relative to the programs"
#endif
#ifndef CHAIN_SOURCE_PROFILES
#define CHAIN_SOURCE_PROFILES ""
#endif

namespace profiles {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSadSuffix = ".sad.xml";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string searched_places(const std::vector<SearchPlace>& places) {
  std::string list;
  for (const auto& place : places) {
    if (!list.empty()) list += ", ";
    list += place.folder.string() + " (" + place.origin + ")";
  }
  return list.empty() ? "no folder" : list;
}

}  // namespace

ProfileSearch ProfileSearch::standard(const char* path_variable,
                                      const std::vector<fs::path>& given_folders) {
  std::vector<SearchPlace> places;
  places.push_back({(support::own_directory() / CHAIN_INSTALLED_PROFILES).lexically_normal(),
                    "installed with the program"});
  if (const std::string_view source = CHAIN_SOURCE_PROFILES; !source.empty())
    places.push_back({fs::path(source), "source tree of this build"});
  std::string_view rest = path_variable != nullptr ? path_variable : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (const auto folder = rest.substr(0, colon); !folder.empty())
      places.push_back({fs::path(folder), kProfilePathVariable});
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const auto& folder : given_folders) places.push_back({folder, "--profiles"});
  return ProfileSearch(std::move(places));
}

fs::path ProfileSearch::find(const fs::path& relative_name) const {
  for (const auto& place : places_) {
    const fs::path candidate = place.folder / relative_name;
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  throw ProfileNotFound(relative_name.string() + " not found; searched " +
                        searched_places(places_));
}

fs::path ProfileSearch::find_waveform(const std::string& name_or_path) const {
  std::error_code error;
  if (name_or_path.find('/') != std::string::npos || fs::is_regular_file(name_or_path, error))
    return name_or_path;
  const std::string file =
      ends_with(name_or_path, kSadSuffix) ? name_or_path : name_or_path + std::string(kSadSuffix);
  return find(fs::path("waveforms") / file);
}

}  // namespace profiles
