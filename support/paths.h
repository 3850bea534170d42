#pragma once

#include <filesystem>
#include <string>

namespace support {

// A new private directory under the system's temporary directory (TMPDIR
// when set), named stem-PID-XXXXXX after the process that owns it. Throws
// std::runtime_error with the reason.
std::filesystem::path make_temp_directory(const std::string& stem);

// Removes the directories that make_temp_directory(stem) made for processes of
// this user that have ended without removing them (killed, for instance). A
// directory whose owner still runs is never touched. Returns how many went.
int remove_abandoned_temp_directories(const std::string& stem);

// The executable called name on PATH. Throws std::runtime_error naming the
// program and, when given, the Debian package that provides it.
std::filesystem::path find_program(const std::string& name, const std::string& package = {});

// The directory holding the running program.
std::filesystem::path own_directory();

}  // namespace support
