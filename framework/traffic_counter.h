#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace sca {

// What has passed through one port: totals since the port was made, the rate
// over the last second, and when the last packet went by. Counting a packet is
// a clock read and a few additions under an uncontended lock, nothing a
// packet's CORBA call would notice.
class TrafficCounter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Snapshot {
    std::uint64_t packets = 0;
    std::uint64_t elements = 0;
    std::uint64_t bytes = 0;
    double packets_per_second = 0;                    // over the last whole second
    double elements_per_second = 0;                   // over the last whole second
    std::optional<double> seconds_since_last_packet;  // none before the first packet
  };

  // One packet of elements, bytes long. queue_depth is the depth of the
  // receiving queue with this packet in it (0 for a uses port).
  void record(std::size_t elements, std::size_t bytes, unsigned queue_depth = 0);

  Snapshot snapshot(Clock::time_point now = Clock::now()) const;

  // The deepest the receiving queue has been.
  unsigned queue_peak() const;

 private:
  // The last second is the ten whole 100-ms slices before the current one; one
  // slot more holds the slice being filled.
  static constexpr auto kSlice = std::chrono::milliseconds(100);
  static constexpr int kSlicesPerSecond = 10;
  struct Slice {
    std::int64_t index = -1;  // which 100-ms slice of the clock this slot counts
    std::uint64_t packets = 0;
    std::uint64_t elements = 0;
  };
  static std::int64_t slice_index(Clock::time_point at);

  mutable std::mutex mutex_;
  std::uint64_t packets_ = 0;
  std::uint64_t elements_ = 0;
  std::uint64_t bytes_ = 0;
  unsigned queue_peak_ = 0;
  std::optional<Clock::time_point> last_packet_;
  std::array<Slice, kSlicesPerSecond + 1> slices_{};
};

// The outcome of every delivery over one connection of a uses port.
class DeliveryCounter {
 public:
  struct Snapshot {
    std::uint64_t delivered = 0;
    std::uint64_t failed = 0;
    std::string last_failure;  // empty while none has failed
  };

  void delivered();
  void failed(const std::string& reason);
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  Snapshot counts_;
};

}  // namespace sca
