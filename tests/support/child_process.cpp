#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& extra_env) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> argv_storage;
  argv_storage.push_back(path);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& [key, value] : extra_env)
      if (std::strncmp(*e, (key + "=").c_str(), key.size() + 1) == 0) replaced = true;
    if (!replaced) env_storage.emplace_back(*e);
  }
  for (const auto& [key, value] : extra_env) env_storage.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  out_.fd = out_pipe[0];
  err_.fd = err_pipe[0];
  out_.reader = std::thread([this] { read_stream(out_); });
  err_.reader = std::thread([this] { read_stream(err_); });
}

ChildProcess::~ChildProcess() {
  if (!wait_exit(0ms)) {
    kill_now(SIGKILL);
    wait_exit(5s);
  }
  if (out_.reader.joinable()) out_.reader.join();
  if (err_.reader.joinable()) err_.reader.join();
  close(out_.fd);
  close(err_.fd);
}

void ChildProcess::read_stream(Stream& stream) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(stream.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        stream.lines.push_back(std::move(stream.partial));
        stream.partial.clear();
      } else {
        stream.partial.push_back(buffer[i]);
      }
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stream.partial.empty()) stream.lines.push_back(std::move(stream.partial));
  changed_.notify_all();
}

std::vector<std::string> ChildProcess::out_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.lines;
}

std::vector<std::string> ChildProcess::err_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.lines;
}

std::size_t ChildProcess::out_line_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.lines.size();
}

bool ChildProcess::wait_for_output(const std::function<bool(const std::vector<std::string>&)>& done,
                                   std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(out_.lines); });
}

bool ChildProcess::wait_for_out_lines(std::size_t count, std::chrono::milliseconds limit) {
  return wait_for_output([count](const auto& lines) { return lines.size() >= count; }, limit);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      if (out_.reader.joinable()) out_.reader.join();
      if (err_.reader.joinable()) err_.reader.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void ChildProcess::kill_now(int signal_number) {
  if (!status_) ::kill(pid_, signal_number);
}

}  // namespace testing_support
