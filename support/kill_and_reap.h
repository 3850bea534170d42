#pragma once

#include <signal.h>

#include <chrono>
#include <optional>

namespace support {

// How long a program may take to be reaped once SIGKILL has been sent.
inline constexpr std::chrono::milliseconds kReapAfterKill{5000};

// Ends a program that may still run and reaps it: SIGTERM first when grace is
// above zero, so that it may let go of what it holds, then SIGKILL once grace
// has passed (at once when grace is zero). Returns the exit status (128 +
// signal when killed), or nothing when even SIGKILL has not ended it within
// kReapAfterKill. Process is anything with wait_exit(limit) and
// kill_now(signal), as support::Child.
template <class Process>
std::optional<int> kill_and_reap(Process& process,
                                 std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
  if (const auto status = process.wait_exit(std::chrono::milliseconds(0))) return status;
  if (grace.count() > 0) {
    process.kill_now(SIGTERM);
    if (const auto status = process.wait_exit(grace)) return status;
  }
  process.kill_now(SIGKILL);
  return process.wait_exit(kReapAfterKill);
}

}  // namespace support
