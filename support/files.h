#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// Creates or empties path and writes text to it, every write and the close
// checked. Throws std::runtime_error "cannot write PATH: reason"; a regular
// file it could not write whole is removed.
void write_file(const std::filesystem::path& path, std::string_view text);

// The whole content of path. Throws std::runtime_error "cannot read PATH: reason".
std::string read_file(const std::filesystem::path& path);

}  // namespace support
