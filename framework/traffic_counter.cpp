/*
 * Keeps totals and a one-second rate for a port, and delivery outcomes for a connection. Readers
 * and writers take the same mutex, so the fields of a snapshot agree with each other. The rate
 * comes from a ring of time slices that needs no timer: record resets a stale slot when it reuses
 * it, and snapshot skips stale ones.
 */
#include "framework/traffic_counter.h"

#include <algorithm>

namespace sca {

std::int64_t TrafficCounter::slice_index(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()) / kSlice;
}

void TrafficCounter::record(std::size_t elements, std::size_t bytes, unsigned queue_depth) {
  const Clock::time_point now = Clock::now();
  const std::int64_t index = slice_index(now);
  std::lock_guard<std::mutex> lock(mutex_);
  ++packets_;
  elements_ += elements;
  bytes_ += bytes;
  queue_peak_ = std::max(queue_peak_, queue_depth);
  last_packet_ = now;
  Slice& slice = slices_[static_cast<std::size_t>(index) % slices_.size()];
  // With 11 slots, slice 123 lands in slot 2, which last served slice 112 or an older one, so old
  // counts are cleared first.
  if (slice.index != index) slice = Slice{index, 0, 0};
  ++slice.packets;
  slice.elements += elements;
}

TrafficCounter::Snapshot TrafficCounter::snapshot(Clock::time_point now) const {
  const std::int64_t current = slice_index(now);
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot s;
  s.packets = packets_;
  s.elements = elements_;
  s.bytes = bytes_;
  std::uint64_t packets = 0, elements = 0;
  // At 12345 ms current is 123, so slices 113 to 122 are summed and the unfinished 123 is left
  // out.
  for (std::int64_t index = current - kSlicesPerSecond; index < current; ++index) {
    // Near the clock's epoch the window reaches below zero, where the unsigned cast would pick an
    // unrelated slot.
    if (index < 0) continue;
    const Slice& slice = slices_[static_cast<std::size_t>(index) % slices_.size()];
    if (slice.index != index) continue;  // nothing passed in that slice
    packets += slice.packets;
    elements += slice.elements;
  }
  s.packets_per_second = static_cast<double>(packets);  // the window is one second long
  s.elements_per_second = static_cast<double>(elements);
  if (last_packet_)
    s.seconds_since_last_packet = std::chrono::duration<double>(now - *last_packet_).count();
  return s;
}

unsigned TrafficCounter::queue_peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_peak_;
}

void DeliveryCounter::delivered() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.delivered;
}

void DeliveryCounter::failed(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.failed;
  counts_.last_failure = reason;
}

DeliveryCounter::Snapshot DeliveryCounter::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

}  // namespace sca
