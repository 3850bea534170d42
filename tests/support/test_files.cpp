/*
 * Small helpers for tests that look at files, directories and running processes; processes_with
 * joins process_directories and read_file to search command lines. A file or directory that cannot
 * be opened gives an empty result rather than an error, which also covers a process that ends
 * between being listed and being read. A scratch directory that cannot be made does throw.
 */
#include "tests/support/test_files.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/scratch-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  path = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // With an error_code, file system errors are not thrown; an exception leaving a destructor would
  // end the test program.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // When there is nothing to copy this sets failbit on text, which does no harm: str() still
  // returns the empty string.
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<fs::path> process_directories() {
  std::vector<fs::path> processes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Processes are the entries named by digits alone: "4711" passes, "self" and "meminfo" do not.
    if (name.find_first_not_of("0123456789") == std::string::npos)
      processes.push_back(entry.path());
  }
  return processes;
}

int processes_with(const std::string& text) {
  int count = 0;
  for (const auto& process : process_directories()) {
    const std::string cmdline = read_file(process / "cmdline");
    // The kernel puts a NUL byte between arguments, so a text with a space that spans two of them
    // is not found. "_test" anywhere in the line, even in an argument, leaves the process out.
    if (cmdline.find(text) != std::string::npos && cmdline.find("_test") == std::string::npos)
      ++count;
  }
  return count;
}

std::vector<std::string> directory_entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());  // the file system's order is its own
  return names;
}

}  // namespace testing_support
