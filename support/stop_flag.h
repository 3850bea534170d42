#pragma once

#include <signal.h>

#include <atomic>

namespace support {

// The signal that asked a polling tool to stop (SIGINT, SIGTERM or SIGHUP), or
// 0; set by the handler that install_stop_flag puts in place.
inline std::atomic<int> stop_signal{0};

// Makes SIGINT, SIGTERM and SIGHUP set stop_signal, and a closed pipe an
// error to report instead of the end of the process.
inline void install_stop_flag() {
  struct sigaction action {};
  action.sa_handler = [](int signal_number) { stop_signal = signal_number; };
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal_number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace support
