#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace bitfeed {

// The generator's start/stop state and its one-producer rule, apart from
// CORBA and from the threads themselves.
//
// Each start launches a producing thread, which becomes the latest one. Only
// the latest thread, and only while the run flag is set, may produce; a thread
// waits to begin sending until the one before it has finished, so at most one
// is ever inside its send loop. A stop, or a newer start, ends an older
// thread's pause at once.
class RunControl {
 public:
  // Identifies a producing thread (its omni_thread, in the component).
  using ProducerId = const void*;

  RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // Sets the run flag and makes the thread that launch() creates the latest.
  // launch is called with the state locked, so the new thread cannot look
  // before it is known. Does nothing while a run is on; if launch throws, the
  // flag stays clear and the exception goes on.
  void start(const std::function<ProducerId()>& launch);

  // Clears the run flag; the producer ends after its current packet.
  void stop();

  // Waits until no earlier producer is still sending, then claims the send
  // loop; false (and nothing claimed) when self is no longer wanted.
  bool claim(ProducerId self);

  // self is the latest producer and the run flag is set.
  bool should_continue(ProducerId self) const;

  // Sleeps for delay, cut short by a stop or a newer start; then as
  // should_continue. A delay of zero or less does not sleep.
  bool pause(ProducerId self, std::chrono::milliseconds delay);

  // Gives the send loop back. A failed latest producer also clears the flag,
  // so that the next start begins a new stream.
  void release(ProducerId self, bool failed);

  bool running() const;

 private:
  bool is_latest_and_running(ProducerId self) const;  // processing_mutex held

  mutable std::mutex processing_mutex;
  std::condition_variable production_changed_;  // stop, start, or a producer ended
  bool thread_started = false;                  // the run flag
  bool producer_active_ = false;                // a thread is inside its send loop
  ProducerId latest_ = nullptr;
};

}  // namespace bitfeed
