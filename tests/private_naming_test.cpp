// The private naming service when it cannot start: each cause is said in its
// own words, with the folder at fault, at once, and nothing is left behind.
#include "framework/private_naming.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/component_fixture.h"
#include "tests/support/corba_client.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Sets an environment variable for the life of the object, then puts back
// what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The naming directories a failed start might have left in folder.
int naming_directories_in(const fs::path& folder) {
  int found = 0;
  for (const auto& name : directory_entries(folder))
    if (name.rfind(sca::kPrivateNamingStem, 0) == 0) ++found;
  return found;
}

// An omniNames that gives up as the real one does on a full disk: one line on
// standard error, status 1.
void write_failing_omninames(const fs::path& folder) {
  const fs::path script = folder / "omniNames";
  write_file(script,
             "#!/bin/sh\n"
             "echo \"omniNames: (0) 2026-01-01 00:00:00.000000: Data file: '$5/omninames.dat'.\"\n"
             "echo \"omniNames: (0) 2026-01-01 00:00:00.000001: Error: cannot create initial data "
             "file '$5/omninames.dat': Disk quota exceeded\" >&2\n"
             "exit 1\n");
  fs::permissions(script, fs::perms::owner_all);
}

struct Setting {
  fs::path temp_folder;          // TMPDIR
  std::optional<fs::path> path;  // PATH, when the case replaces it
  std::string skipped;           // why the case cannot run here, if it cannot
};

struct Case {
  const char* name;
  std::function<Setting(SmallDisk& disk, const fs::path& scratch)> prepare;
  std::string message;  // what the refusal says; {dir} stands for the temporary folder
  bool leaves_folder_usable;
};

fs::path disk_folder(SmallDisk& disk) { return fs::path(disk.path("x")).parent_path(); }

const Case kCases[] = {
    {"full temporary folder",
     [](SmallDisk& disk, const fs::path&) -> Setting {
       if (!disk.mounted()) return {{}, {}, disk.why_not()};
       disk.fill();
       return {disk_folder(disk), {}, {}};
     },
     "cannot start the private naming service: cannot write in its directory "
     "{dir}/chain-naming-*: No space left on device",
     true},
    {"read-only temporary folder",
     [](SmallDisk& disk, const fs::path&) -> Setting {
       if (!disk.mounted()) return {{}, {}, disk.why_not()};
       const fs::path folder = disk_folder(disk);
       if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
         return {{}, {}, "cannot remount " + folder.string() + " read-only"};
       return {folder, {}, {}};
     },
     "cannot start the private naming service: cannot create a directory in {dir}: "
     "Read-only file system",
     true},
    {"TMPDIR that does not exist",
     [](SmallDisk&, const fs::path& scratch) -> Setting {
       return {scratch / "missing", {}, {}};
     },
     "cannot start the private naming service: the temporary folder TMPDIR={dir} cannot be "
     "used: No such file or directory",
     false},
    {"omniNames that ends at once",
     [](SmallDisk&, const fs::path& scratch) -> Setting {
       write_failing_omninames(scratch);
       return {scratch, scratch, {}};
     },
     "cannot start the private naming service: omniNames ended with status 1 before "
     "answering: cannot create initial data file '{dir}/chain-naming-*/omninames.dat': Disk "
     "quota exceeded",
     true},
    {"no omniNames on PATH",
     [](SmallDisk&, const fs::path& scratch) -> Setting {
       fs::create_directory(scratch / "empty");
       return {scratch, scratch / "empty", {}};
     },
     "omniNames is not on PATH (install the Debian package omniorb-nameserver)", true},
};

// message with {dir} replaced by folder, matched against what with '*' standing
// for the random end of a directory name (no slash in it).
bool says(const std::string& what, std::string message, const std::string& folder) {
  for (auto at = message.find("{dir}"); at != std::string::npos; at = message.find("{dir}", at))
    message.replace(at, 5, folder);
  std::size_t w = 0;
  for (std::size_t m = 0; m < message.size(); ++m) {
    if (message[m] == '*') {
      while (w < what.size() && what[w] != '/' && what[w] != ':') ++w;
      continue;
    }
    if (w >= what.size() || what[w] != message[m]) return false;
    ++w;
  }
  return w == what.size();
}

TEST(PrivateNamingTest, AServiceThatCannotStartSaysWhyAtOnceAndLeavesNothing) {
  test_orb();
  for (const auto& c : kCases) {
    SmallDisk disk;
    ScratchDirectory scratch;
    const Setting setting = c.prepare(disk, scratch.path);
    if (!setting.skipped.empty()) {
      std::printf("%s: skipped: %s\n", c.name, setting.skipped.c_str());
      continue;
    }
    ScopedVariable tmpdir("TMPDIR", setting.temp_folder.string());
    std::optional<ScopedVariable> path;
    if (setting.path) path.emplace("PATH", setting.path->string());

    const auto began = std::chrono::steady_clock::now();
    std::string refusal;
    try {
      sca::PrivateNamingService naming;
      ADD_FAILURE() << c.name << ": started at " << naming.corbaloc();
    } catch (const std::runtime_error& error) {
      refusal = error.what();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(says(refusal, c.message, setting.temp_folder.string()))
        << c.name << ":\n  said:     " << refusal << "\n  expected: " << c.message;
    EXPECT_LT(took, std::chrono::seconds(2)) << c.name << ": given up without waiting";
    if (c.leaves_folder_usable) {
      EXPECT_EQ(naming_directories_in(setting.temp_folder), 0) << c.name << ": left behind";
    }
  }
}

// The launcher passes the reason on as its one line, instead of guessing at a
// missing package.
TEST(PrivateNamingTest, ChainrunOnAFullTemporaryFolderSaysSo) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  disk.fill();
  const std::string folder = disk_folder(disk).string();
  ChildProcess chainrun(program_path("chainrun"), {"--frames", "1", "--output", "/dev/null"},
                        {{"TMPDIR", folder}});
  EXPECT_EQ(chainrun.wait_exit(30s), 1);
  const auto errors = chainrun.err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_TRUE(says(errors[0],
                   "chainrun: cannot start the private naming service: cannot write in its "
                   "directory {dir}/chain-naming-*: No space left on device",
                   folder))
      << errors[0];
  EXPECT_EQ(naming_directories_in(folder), 0);
}

}  // namespace
