#pragma once

#include <atomic>
#include <functional>

namespace support {

// SIGINT, SIGTERM and SIGHUP: the signals that ask a program to end in order.
//
// block_stop_signals() blocks them in the calling thread, and so in every thread
// it starts afterwards; call it first in main, before any thread exists. They
// are then taken only by the thread of watch_stop_signals(), which calls
// on_signal with each signal's number as it comes, outside any signal handler,
// so on_signal may lock, write and call the ORB. Programs started later get
// the signals unblocked again (support/child.h).
void block_stop_signals();
void watch_stop_signals(std::function<void(int signal_number)> on_signal);

// For a program that polls rather than acts on the signal: the stop signal
// that came, or 0. record_stop_signals() watches the blocked signals and sets
// it, and makes a closed pipe an error to report instead of the end of the
// process.
inline std::atomic<int> stop_signal{0};
void record_stop_signals();

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for others.
const char* signal_name(int signal_number);

}  // namespace support
