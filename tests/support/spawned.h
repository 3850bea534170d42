#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;

// A program started with standard descriptors of the test's choosing: each of
// 0, 1 and 2 is the given descriptor, or closed when it is kClosed. For the
// cases the usual ChildProcess cannot make: a closed descriptor, a pipe that
// is never read, /dev/full, a file on a full disk. Killed if still running
// when this goes away.
class Spawned {
 public:
  static constexpr int kClosed = -1;

  Spawned(const std::string& path, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& extra_env,
          std::array<int, 3> standard_fds);
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal when killed), once it has ended within limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
  void kill_now(int signal_number);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace testing_support
