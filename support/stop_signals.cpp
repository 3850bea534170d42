/*
 * Takes the stop signals by sigwait in a detached thread rather than in a handler. The set blocked
 * and the set waited for come from one function, so a signal sent before the watcher runs stays
 * pending until it is taken.
 */
#include "support/stop_signals.h"

#include <signal.h>

#include <string>
#include <thread>

namespace support {

namespace {

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_stop_signals(std::function<void(int)> on_signal) {
  std::thread([on_signal = std::move(on_signal)] {
    const sigset_t set = stop_signal_set();
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) == 0) on_signal(signal_number);
    }
  }).detach();
}

void record_stop_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  watch_stop_signals([](int signal_number) { stop_signal = signal_number; });
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default: {
      // The text is per thread and the next unnamed signal overwrites it, so copy it before
      // calling again.
      static thread_local std::string text;
      text = "signal " + std::to_string(signal_number);
      return text.c_str();
    }
  }
}

}  // namespace support
