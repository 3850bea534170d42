/*
 * Makes temporary directories that carry their owner's pid, sweeps up those whose owner has ended,
 * and locates programs. The name is the only link between making and sweeping:
 * make_temp_directory() builds stem-PID-XXXXXX and owner_of() takes it apart, so the two must
 * change together. The sweep skips what it cannot read, while the other public functions throw.
 */
#include "support/paths.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace support {

namespace fs = std::filesystem;

namespace {

// The temporary folder, or a message that names the variable at fault: the
// library's own ("temp_directory_path: No such file or directory") names none.
fs::path temp_folder() {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (!error) return folder;
  // The first variable that is set gets the blame, in the order common standard libraries look
  // them up.
  for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(variable))
      throw std::runtime_error("the temporary folder " + std::string(variable) + "=" + value +
                               " cannot be used: " + error.message());
  }
  throw std::runtime_error("the temporary folder /tmp cannot be used: " + error.message());
}

}  // namespace

fs::path make_temp_directory(const std::string& stem) {
  const fs::path folder = temp_folder();
  std::string pattern = (folder / (stem + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp() replaces the six X in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a directory in " + folder.string() + ": " +
                             std::strerror(errno));
  return pattern;
}

namespace {

// The owner's pid in a name stem-PID-XXXXXX, or 0 when the name is not one.
pid_t owner_of(const std::string& name, const std::string& stem) {
  const std::string prefix = stem + "-";
  if (name.rfind(prefix, 0) != 0) return 0;
  const auto dash = name.find('-', prefix.size());
  // The last dash must be followed by exactly six characters. For stem "tool", "tool-1234-aB3dE9"
  // has that dash at 9 and a size of 16, which is 9 + 7.
  if (dash == std::string::npos || name.size() != dash + 7) return 0;
  const std::string digits = name.substr(prefix.size(), dash - prefix.size());
  // Nine digits at most keep the number within a 32-bit pid_t, and the digits-only test rules out
  // a sign.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return static_cast<pid_t>(std::stol(digits));
}

// Signal 0 only tests whether the process exists. EPERM means it runs under another user, so only
// ESRCH counts as ended.
bool process_ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

int remove_abandoned_temp_directories(const std::string& stem) {
  std::error_code error;
  int removed = 0;
  fs::directory_iterator entry(fs::temp_directory_path(error), error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const pid_t owner = owner_of(entry->path().filename().string(), stem);
    struct stat info {};
    // lstat() does not follow a symbolic link, so a link to a directory is skipped. The owner test
    // comes first because kill() takes 0 or a negative pid as a process group.
    if (owner <= 0 || ::lstat(entry->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || !process_ended(owner))
      continue;
    std::error_code ignored;
    if (fs::remove_all(entry->path(), ignored) > 0) ++removed;
  }
  return removed;
}

fs::path find_program(const std::string& name, const std::string& package) {
  const char* path = std::getenv("PATH");
  // An unset and an empty PATH both fall back to the usual folders.
  std::string_view rest = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry means the current directory: "/a::/b" searches /a, then ".", then /b. An
    // absolute name replaces the folder and is tested as it stands.
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    // Directories pass the X_OK test when they can be searched, so they are excluded separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::string message = name + " is not on PATH";
  if (!package.empty()) message += " (install the Debian package " + package + ")";
  throw std::runtime_error(message);
}

// The kernel's link names the running executable whatever argv[0] or the current directory say.
fs::path own_directory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace support
