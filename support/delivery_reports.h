#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// What one data connection says about packets that do not reach its peer: the
// first failure at once; while it keeps failing, at most one summary a second
// with the number of packets not delivered and the latest reason; and the
// recovery, once a packet gets through again. Each call returns the line to
// write, if any; the caller writes it and supplies the time, so the policy
// runs on any clock. Not locked: one caller at a time.
class DeliveryReports {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSummaryPeriod{1};

  // connection names the connection in every line, e.g. port "out": connection "x".
  explicit DeliveryReports(std::string connection);

  // A packet did not reach the peer; reason in plain words.
  std::optional<std::string> failed(Clock::time_point now, std::string_view reason);
  // A packet reached the peer.
  std::optional<std::string> delivered();
  // The connection is removed: the failures not yet summarised, if any.
  std::optional<std::string> closed();

  bool failing() const { return failing_; }

 private:
  std::string connection_;
  bool failing_ = false;
  std::uint64_t not_delivered_ = 0;  // in the current run of failures
  std::uint64_t unsaid_ = 0;         // of those, not yet in a line
  std::string reason_;
  Clock::time_point last_line_{};
};

}  // namespace support
