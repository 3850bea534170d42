#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The two files of a recording, NAME.sigmf-meta and NAME.sigmf-data, and the
// rules a NAME given from outside must keep.
namespace recording {

inline constexpr char kMetaSuffix[] = ".sigmf-meta";
inline constexpr char kDataSuffix[] = ".sigmf-data";

// Why name may not name a recording in a folder: empty, "." or "..", a '/'
// that would leave the folder, a leading '-' that reads as an option, a
// character that is not printable ASCII. Empty when it may.
std::string name_problem(std::string_view name);

std::filesystem::path meta_path(const std::filesystem::path& folder, const std::string& name);
std::filesystem::path data_path(const std::filesystem::path& folder, const std::string& name);

// A recording named by either of its files or by their common stem
// (folder/NAME): folder/NAME. Throws std::invalid_argument when the name part
// breaks a rule of name_problem.
std::filesystem::path recording_stem(const std::filesystem::path& given);

}  // namespace recording
