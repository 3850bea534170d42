#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

using namespace std::chrono_literals;

// A program started without a shell, its standard output and error collected
// line by line in the background. Killed at destruction if still running.
class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& extra_env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
  std::size_t out_line_count() const;

  // Waits until the collected standard output satisfies done, or the time is up.
  bool wait_for_output(const std::function<bool(const std::vector<std::string>&)>& done,
                       std::chrono::milliseconds limit = 10s);
  bool wait_for_out_lines(std::size_t count, std::chrono::milliseconds limit = 10s);

  // The exit status (or 128 + signal), once the process has ended within limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
  void kill_now(int signal_number);

 private:
  struct Stream {
    int fd = -1;
    std::string partial;
    std::vector<std::string> lines;
    std::thread reader;
  };
  void read_stream(Stream& stream);

  pid_t pid_ = -1;
  std::optional<int> status_;
  Stream out_, err_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace testing_support
