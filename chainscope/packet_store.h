#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace chainscope {

// The latest sample packets that reached the scope's port, for the views.
// add() copies and returns at once, whatever the views do: a view may drop,
// a sink may not. Packets beyond the sample budget are dropped oldest first.
//
// Every packet carries the bit period it was shaped with. The period is told
// by set_samples_per_bit (read from the shaper) and may change while packets
// are in flight: after a change, packets of exactly the length that the last
// packet at the old period had are still taken at the old period, until one
// of another length arrives (a stream of fixed-size bit packets changes its
// sample count exactly when the period changes) or kInFlight of them have.
// The bound matters when the first packet at the new period arrives before
// the change is told: it is taken at the old period, and its length, which
// every later packet has, would otherwise hold the old period for good.
class PacketStore {
 public:
  struct Packet {
    std::uint64_t sequence;  // 1 for the first packet received
    int samples_per_bit;
    std::size_t received_length;        // samples in the packet as it arrived
    std::vector<std::int16_t> samples;  // its last whole bits within the budget
  };

  struct Snapshot {
    std::vector<std::shared_ptr<const Packet>> packets;  // oldest first, consecutive
    std::uint64_t received = 0;                          // packets since the start
    std::uint64_t samples = 0;                           // samples since the start
    std::uint64_t skipped = 0;  // packets dropped before any snapshot held them
    int samples_per_bit = 0;
  };

  // More packets than the shaper's output and the scope's port can hold
  // between them.
  static constexpr int kInFlight = 16;

  PacketStore(int samples_per_bit, std::size_t sample_budget);

  void add(std::span<const std::int16_t> samples);
  void set_samples_per_bit(int samples_per_bit);
  int samples_per_bit() const;

  // What is held now; every packet in it counts as seen from then on.
  Snapshot snapshot();

 private:
  struct Held {
    std::shared_ptr<const Packet> packet;
    bool seen;
  };
  int period_for(std::size_t length);

  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::deque<Held> held_;
  std::size_t held_samples_ = 0;
  std::uint64_t received_ = 0, samples_ = 0, skipped_ = 0;
  int samples_per_bit_;
  int previous_samples_per_bit_ = 0;    // while packets at it may still arrive
  std::size_t length_at_previous_ = 0;  // their length
  int previous_left_ = 0;               // how many more may still be taken at it
  std::size_t last_length_ = 0;
  int last_period_ = 0;
};

}  // namespace chainscope
