#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace support {

// The argument and environment vectors of a program to start, built before
// fork so that the child has only execve left to call. The environment is
// this process's, with extra_env's entries set (replacing any of the same name).
class ExecVectors {
 public:
  ExecVectors(const std::string& path, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& extra_env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argv_text_, env_text_;
  std::vector<char*> argv_, envp_;
};

// In a child between fork and exec: no signal blocked, SIGPIPE at its default,
// whatever the parent had. Async-signal-safe.
void reset_signals_for_exec();

// A program started without a shell. It is killed if the launcher dies (so no
// component outlives it), and each line it writes on standard output or error
// is handed to a callback on a reader thread of its own (an empty on_out sends
// standard output to /dev/null instead).
class Child {
 public:
  using LineHandler = std::function<void(const std::string& line)>;

  Child(const std::string& path, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& extra_env, LineHandler on_out,
        LineHandler on_err);
  // The same, with standard output going straight to out_fd, a descriptor of
  // the caller's (which stays open here).
  Child(const std::string& path, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& extra_env, int out_fd,
        LineHandler on_err);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status (128 + signal when killed), if it has ended within limit.
  // Returns as soon as the program ends, not at the next poll.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  void kill_now(int signal_number);
  // Peak resident memory of the ended process, in KiB (0 while it runs).
  long peak_resident_kib() const { return peak_resident_kib_; }

 private:
  void start(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& extra_env, int out_fd,
             LineHandler on_out, LineHandler on_err);
  void read_lines(int fd, const LineHandler& handler);
  bool reap();

  pid_t pid_ = -1;
  int exit_fd_ = -1;  // readable once the program has ended (a pidfd), or -1
  std::optional<int> status_;
  long peak_resident_kib_ = 0;
  std::thread out_reader_, err_reader_;
};

}  // namespace support
