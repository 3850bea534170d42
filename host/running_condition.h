#pragma once

#include <omnithread.h>

namespace host {

// What a component's main thread waits on until releaseObject. A bare
// condition forgets a signal that comes before the wait, and a wait may wake
// without one, so the release is remembered in a flag kept under the same
// mutex, and only the wait that reads the flag is offered.
class RunningCondition {
 public:
  explicit RunningCondition(omni_mutex* mutex) : mutex_(*mutex), condition_(mutex) {}
  RunningCondition(const RunningCondition&) = delete;
  RunningCondition& operator=(const RunningCondition&) = delete;

  // Called by releaseObject; any number of times.
  void release() {
    omni_mutex_lock lock(mutex_);
    released_ = true;
    condition_.signal();
  }

  // Returns once release has been called, before or during the wait.
  void wait_for_release() {
    omni_mutex_lock lock(mutex_);
    while (!released_) condition_.wait();
  }

 private:
  omni_mutex& mutex_;
  omni_condition condition_;
  bool released_ = false;
};

}  // namespace host
