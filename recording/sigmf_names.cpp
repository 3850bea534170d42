/*
 * Builds the two file paths of a recording from a folder and a name, and turns a path given by a
 * user back into its stem. recording_stem strips a suffix first and then puts what is left through
 * name_problem.
 */
#include "recording/sigmf_names.h"

#include <stdexcept>

namespace recording {

std::string name_problem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "names a folder, not a recording";
  if (name.find('/') != std::string_view::npos) return "holds a '/'";
  if (name.front() == '-') return "starts with a dash";
  // Bytes above 0x7e are refused whether char is signed (they are negative) or not.
  for (const char c : name)
    if (c < 0x20 || c > 0x7e) return "holds a character that is not printable";
  return {};
}

std::filesystem::path meta_path(const std::filesystem::path& folder, const std::string& name) {
  return folder / (name + kMetaSuffix);
}

std::filesystem::path data_path(const std::filesystem::path& folder, const std::string& name) {
  return folder / (name + kDataSuffix);
}

std::filesystem::path recording_stem(const std::filesystem::path& given) {
  std::string name = given.filename().string();
  for (const std::string_view suffix : {kMetaSuffix, kDataSuffix}) {
    // Strips one suffix at most, and never leaves an empty name.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  if (const std::string problem = name_problem(name); !problem.empty())
    throw std::invalid_argument("recording " + given.string() + ": the name " + problem);
  // The folder part is checked too, which name_problem did not see.
  for (const char c : given.string())
    if (c < 0x20 || c > 0x7e)
      throw std::invalid_argument("recording path holds a character that is not printable");
  return given.parent_path() / name;
}

}  // namespace recording
