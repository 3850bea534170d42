#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/kill_and_reap.h"

extern char** environ;

namespace support {

namespace {

// A descriptor that becomes readable when the process ends, or -1 where the
// kernel has none (before Linux 5.3).
int exit_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ExecVectors::ExecVectors(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& extra_env) {
  argv_text_.push_back(path);
  argv_text_.insert(argv_text_.end(), args.begin(), args.end());
  for (auto& a : argv_text_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) {
    bool overridden = false;
    for (const auto& [key, value] : extra_env)
      overridden |= std::strncmp(*e, key.c_str(), key.size()) == 0 && (*e)[key.size()] == '=';
    if (!overridden) env_text_.emplace_back(*e);
  }
  for (const auto& [key, value] : extra_env) env_text_.push_back(key + "=" + value);
  for (auto& e : env_text_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void reset_signals_for_exec() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
}

Child::Child(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& extra_env, LineHandler on_out,
             LineHandler on_err) {
  start(path, args, extra_env, -1, std::move(on_out), std::move(on_err));
}

Child::Child(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& extra_env, int out_fd,
             LineHandler on_err) {
  start(path, args, extra_env, out_fd, nullptr, std::move(on_err));
}

void Child::start(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& extra_env, int out_fd,
                  LineHandler on_out, LineHandler on_err) {
  // Everything the child needs is built before fork: after it, only exec.
  const ExecVectors exec(path, args, extra_env);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  if (pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  const pid_t parent = getpid();
  const bool discard_out = !on_out && out_fd < 0;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the launcher died before prctl took hold
    setpgid(0, 0);             // Ctrl-C reaches the launcher, which then releases us in order
    reset_signals_for_exec();  // the launcher's blocked and ignored signals are not the program's
    if (out_fd >= 0) {
      dup2(out_fd, 1);
    } else if (discard_out) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    execve(path.c_str(), exec.argv(), exec.envp());
    const char message[] = "cannot execute the program\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(127);
  }
  exit_fd_ = exit_descriptor(pid_);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!on_out) {
    close(out_pipe[0]);
  } else {
    out_reader_ = std::thread([this, fd = out_pipe[0], on_out] { read_lines(fd, on_out); });
  }
  err_reader_ = std::thread([this, fd = err_pipe[0], on_err] { read_lines(fd, on_err); });
}

Child::~Child() {
  kill_and_reap(*this);
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  if (exit_fd_ >= 0) close(exit_fd_);
}

void Child::read_lines(int fd, const LineHandler& handler) {
  std::string partial;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* at = buffer;
    const char* end = buffer + n;
    while (at < end) {
      const char* newline =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (newline == nullptr) {
        partial.append(at, end);
        break;
      }
      partial.append(at, newline);
      handler(partial);
      partial.clear();
      at = newline + 1;
    }
  }
  if (!partial.empty()) handler(partial);
  close(fd);
}

bool Child::reap() {
  int raw = 0;
  rusage usage{};
  if (wait4(pid_, &raw, WNOHANG, &usage) != pid_) return false;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  peak_resident_kib_ = usage.ru_maxrss;
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return true;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);  // without an exit descriptor: a short backoff
  for (;;) {
    if (reap()) return status_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (exit_fd_ >= 0) {
      pollfd ended{exit_fd_, POLLIN, 0};
      const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 60000));
      if (poll(&ended, 1, wait_ms) < 0 && errno != EINTR) {
        close(exit_fd_);  // fall back to the backoff
        exit_fd_ = -1;
      }
    } else {
      std::this_thread::sleep_for(std::min(pause, left));
      pause = std::min(pause * 2, std::chrono::milliseconds(5));
    }
  }
}

bool Child::running() { return !wait_exit(std::chrono::milliseconds(0)); }

void Child::kill_now(int signal_number) {
  if (!status_) ::kill(pid_, signal_number);
}

}  // namespace support
