#pragma once

#include <omnithread.h>

namespace host {

// The condition a component's main thread waits on until releaseObject. A bare
// condition forgets a signal that comes before the wait, and a wait may wake
// without one, so the release is also remembered in a flag kept under the
// same mutex.
class RunningCondition : public omni_condition {
 public:
  explicit RunningCondition(omni_mutex* mutex) : omni_condition(mutex), mutex_(*mutex) {}

  // Called by releaseObject; any number of times.
  void release() {
    omni_mutex_lock lock(mutex_);
    released_ = true;
    signal();
  }

  // Returns once release has been called, before or during the wait.
  void wait_for_release() {
    omni_mutex_lock lock(mutex_);
    while (!released_) wait();
  }

 private:
  omni_mutex& mutex_;
  bool released_ = false;
};

}  // namespace host
