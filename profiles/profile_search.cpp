/*
 * Assembles one ordered list of folders and returns the first regular file found in it under a
 * relative name. Both standard overloads build the list, and find_waveform turns a short waveform
 * name into a relative name for find. Order decides which of two files with the same name is used.
 */
#include "profiles/profile_search.h"

#include <string_view>

namespace profiles {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSadSuffix = ".sad.xml";

// The size test comes first because the unsigned subtraction would wrap around for a text shorter
// than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

ProfileSearch ProfileSearch::standard(const char* path_variable,
                                      const std::vector<fs::path>& given_folders) {
  // A null variable and no given folders leave just the installed profiles and, if recorded, the
  // source tree as roots.
  return standard(DomainRoots::standard(nullptr, {}), path_variable, given_folders);
}

ProfileSearch ProfileSearch::standard(const DomainRoots& roots, const char* path_variable,
                                      const std::vector<fs::path>& given_folders) {
  std::vector<SearchPlace> places = roots.places();
  for (auto& place : folders_of(path_variable, kProfilePathVariable))
    places.push_back(std::move(place));
  for (const auto& folder : given_folders) places.push_back({folder, "--profiles"});
  return ProfileSearch(std::move(places));
}

fs::path ProfileSearch::find(const fs::path& relative_name) const {
  for (const auto& place : places_) {
    const fs::path candidate = place.folder / relative_name;
    std::error_code error;
    // With the error_code form, a folder that cannot be read counts as not holding the file and
    // the search goes on.
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  throw ProfileNotFound(relative_name.string() + " not found; searched " +
                        DomainRoots(places_).searched());
}

fs::path ProfileSearch::find_waveform(const std::string& name_or_path) const {
  std::error_code error;
  // A name with '/' is returned without checking that it exists, so opening it may still fail. A
  // plain name that is a file in the working directory wins over the searched folders.
  if (name_or_path.find('/') != std::string::npos || fs::is_regular_file(name_or_path, error))
    return name_or_path;
  const std::string file =
      ends_with(name_or_path, kSadSuffix) ? name_or_path : name_or_path + std::string(kSadSuffix);
  return find(fs::path("waveforms") / file);
}

}  // namespace profiles
