/*
 * Starts a program by fork and execve on the descriptors a test picked, and collects its exit
 * status once. status_ stays empty until waitpid has reaped the child; from then on wait_exit
 * answers from it and kill_now sends nothing, since the pid may by then belong to another process.
 */
#include "tests/support/spawned.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/child.h"
#include "support/kill_and_reap.h"

namespace testing_support {

Spawned::Spawned(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& extra_env,
                 std::array<int, 3> standard_fds) {
  // Built before the fork, because allocating in the child of a threaded program can hang on a
  // lock that another thread held.
  const support::ExecVectors exec(path, args, extra_env);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ != 0) return;
  // Move the wanted descriptors out of the way first, so that setting one
  // does not close another that is still to be used.
  std::array<int, 3> moved{};
  // The copies get numbers from 10 up, clear of 0 to 2. With {1, 0, kClosed} both are copied
  // before dup2 replaces either, so the swap works.
  for (int fd = 0; fd < 3; ++fd)
    moved[fd] = standard_fds[fd] == kClosed ? kClosed : fcntl(standard_fds[fd], F_DUPFD, 10);
  for (int fd = 0; fd < 3; ++fd) {
    if (moved[fd] == kClosed)
      close(fd);
    else
      dup2(moved[fd], fd);
  }
  // Drops the copies and what was inherited; a write end left open here would keep a pipe's reader
  // from seeing its end.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  support::reset_signals_for_exec();
  execve(path.c_str(), exec.argv(), exec.envp());
  // Reached when execve fails; 127 is also the shell's status for a command not found.
  _exit(127);
}

Spawned::~Spawned() { support::kill_and_reap(*this); }

std::optional<int> Spawned::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void Spawned::kill_now(int signal_number) {
  if (!status_) ::kill(pid_, signal_number);
}

}  // namespace testing_support
