#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"

namespace testing_support {

using namespace std::chrono_literals;

// A program started without a shell (the launcher's own process control), its
// standard output and error collected line by line for the test to inspect.
class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& extra_env = {});

  pid_t pid() const { return child_->pid(); }

  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
  std::size_t out_line_count() const;

  // Waits until the collected standard output satisfies done, or the time is up.
  bool wait_for_output(const std::function<bool(const std::vector<std::string>&)>& done,
                       std::chrono::milliseconds limit = 10s);
  bool wait_for_out_lines(std::size_t count, std::chrono::milliseconds limit = 10s);
  // Waits for `count` sample lines ("Symbol ..."), counted as they arrive.
  bool wait_for_sample_lines(std::size_t count, std::chrono::milliseconds limit = 60s);
  // Waits until a line of standard error holds text.
  bool wait_for_err_line(const std::string& text, std::chrono::milliseconds limit = 10s);

  // The exit status (or 128 + signal), once the process has ended within limit;
  // by then all its output has been collected.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s) {
    return child_->wait_exit(limit);
  }
  void kill_now(int signal_number) { child_->kill_now(signal_number); }

 private:
  void collect(std::vector<std::string>& lines, const std::string& line);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> out_, err_;
  std::size_t sample_lines_ = 0;
  std::unique_ptr<support::Child> child_;  // last: its readers stop before the lines go
};

}  // namespace testing_support
