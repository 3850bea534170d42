/*
 * Gathers a child's output through two line callbacks and lets a test block until something it
 * expects has appeared. Both callbacks and all readers share one mutex, and each stored line wakes
 * the waiters, which then check their condition again.
 */
#include "tests/support/child_process.h"

#include "waveform/sample_line.h"

namespace testing_support {

// The callbacks use the mutex and the line lists, so child_ must be constructed after them, as its
// place as last member ensures.
ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& extra_env)
    : child_(std::make_unique<support::Child>(
          path, args, extra_env,
          [this](const std::string& line) {
            // Counted before collect, whose notification wakes the waiters. The other way round, a
            // waiter could miss the final sample line and sleep until its limit.
            if (waveform::is_sample_line(line)) {
              std::lock_guard<std::mutex> lock(mutex_);
              ++sample_lines_;
            }
            collect(out_, line);
          },
          [this](const std::string& line) { collect(err_, line); })) {}

void ChildProcess::collect(std::vector<std::string>& lines, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines.push_back(line);
  changed_.notify_all();
}

std::vector<std::string> ChildProcess::out_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::vector<std::string> ChildProcess::err_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

std::size_t ChildProcess::out_line_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.size();
}

bool ChildProcess::wait_for_output(const std::function<bool(const std::vector<std::string>&)>& done,
                                   std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // done runs with the mutex held, so it must not call this object's own accessors, which would
  // deadlock.
  return changed_.wait_for(lock, limit, [&] { return done(out_); });
}

bool ChildProcess::wait_for_out_lines(std::size_t count, std::chrono::milliseconds limit) {
  return wait_for_output([count](const auto& lines) { return lines.size() >= count; }, limit);
}

bool ChildProcess::wait_for_sample_lines(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return sample_lines_ >= count; });
}

bool ChildProcess::wait_for_err_line(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Lines that arrived before the call count as well, since the whole list is searched each time.
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& line : err_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  });
}

}  // namespace testing_support
