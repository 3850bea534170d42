#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A directory of the test's own under /tmp, removed with all it holds at the end.
struct ScratchDirectory {
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::filesystem::path path;
};

// Files the tests make and look at; a missing file reads as empty.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
std::vector<std::string> file_lines(const std::filesystem::path& path);

// The processes this test can see, each by its /proc directory.
std::vector<std::filesystem::path> process_directories();

// Processes whose command line mentions text (the test binaries excepted).
int processes_with(const std::string& text);

// Entries of a directory in name order (none when it is missing).
std::vector<std::string> directory_entries(const std::filesystem::path& dir);

}  // namespace testing_support
