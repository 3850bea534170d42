#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// Publishes sample packets on a ZeroMQ PUB socket, one message per packet,
// each sample a little-endian int16: what GNU Radio's zeromq sub_source with
// item size 2 reads as a stream of shorts.
//
// A publisher never waits for its subscribers. Each subscriber may fall
// behind by high_water_mark messages; a packet that would go past that (a
// subscriber that stopped reading, or one too slow for the chain) is dropped
// for every subscriber, so they all see the same stream, and counted. With no
// subscriber at all a packet goes nowhere and is not counted as dropped.
namespace zmqlink {

class SamplePublisher {
 public:
  static constexpr int kDefaultHighWaterMark = 64;  // packets: some 5 MB of frames at 8 samples/bit

  // Binds endpoint (see endpoint.h). Throws std::invalid_argument when the
  // endpoint is refused, std::runtime_error with ZeroMQ's reason ("Address
  // already in use") when it cannot be bound.
  explicit SamplePublisher(const std::string& endpoint,
                           int high_water_mark = kDefaultHighWaterMark);
  ~SamplePublisher();
  SamplePublisher(const SamplePublisher&) = delete;
  SamplePublisher& operator=(const SamplePublisher&) = delete;

  // Sends one packet without waiting; false when it was dropped. Safe to call
  // from several threads (one send at a time).
  bool publish(std::span<const std::int16_t> samples);

  // Waits until count subscribers have subscribed (and not left again), or
  // until give_up() says so; true when they are there. Looked at every 50 ms.
  template <class GiveUp>
  bool wait_for_subscribers(int count, GiveUp&& give_up) {
    while (!look_for_subscribers(count))
      if (give_up()) return false;
    return true;
  }

  const std::string& endpoint() const { return endpoint_; }
  std::uint64_t published() const { return published_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Socket;
  // Takes in the subscriptions that came within 50 ms; true once count are there.
  bool look_for_subscribers(int count);

  std::string endpoint_;
  int subscribers_ = 0;
  std::unique_ptr<Socket> socket_;
  std::mutex send_mutex_;
  std::vector<std::int16_t> swapped_;  // big-endian hosts only: the packet in wire order
  std::atomic<std::uint64_t> published_{0}, dropped_{0};
};

}  // namespace zmqlink
