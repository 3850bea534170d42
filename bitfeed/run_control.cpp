/*
 * Keeps the run flag, the latest thread's id and the mark of an active producer under one mutex. A
 * launched thread calls claim, then should_continue or pause between packets, and release only
 * after a successful claim. Changes are announced once the lock is dropped, and waiting threads
 * then recheck their condition.
 */
#include "bitfeed/run_control.h"

namespace bitfeed {

void RunControl::start(const std::function<ProducerId()>& launch) {
  {
    std::lock_guard<std::mutex> lock(processing_mutex);
    if (thread_started) return;
    latest_ = launch();
    thread_started = true;
  }
  production_changed_.notify_all();  // an older thread still pausing ends now
}

void RunControl::stop() {
  {
    std::lock_guard<std::mutex> lock(processing_mutex);
    thread_started = false;
  }
  production_changed_.notify_all();
}

bool RunControl::is_latest_and_running(ProducerId self) const {
  return thread_started && self == latest_;
}

bool RunControl::claim(ProducerId self) {
  std::unique_lock<std::mutex> lock(processing_mutex);
  // A superseded thread leaves this wait too, without waiting for the active producer to finish.
  production_changed_.wait(lock, [&] { return !producer_active_ || !is_latest_and_running(self); });
  if (!is_latest_and_running(self)) return false;
  producer_active_ = true;
  return true;
}

bool RunControl::should_continue(ProducerId self) const {
  std::lock_guard<std::mutex> lock(processing_mutex);
  return is_latest_and_running(self);
}

bool RunControl::pause(ProducerId self, std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(processing_mutex);
  if (delay.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + delay;
    // The deadline is fixed beforehand, so wakeups that change nothing do not lengthen the pause.
    production_changed_.wait_until(lock, until, [&] { return !is_latest_and_running(self); });
  }
  return is_latest_and_running(self);
}

void RunControl::release(ProducerId self, bool failed) {
  {
    std::lock_guard<std::mutex> lock(processing_mutex);
    // An older thread that fails must not clear the flag of a newer run.
    if (failed && self == latest_) thread_started = false;
    producer_active_ = false;
  }
  production_changed_.notify_all();
}

bool RunControl::running() const {
  std::lock_guard<std::mutex> lock(processing_mutex);
  return thread_started;
}

}  // namespace bitfeed
