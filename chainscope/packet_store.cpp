/*
 * Keeps a bounded queue of the newest packets between callers that add and callers that look. add
 * labels a packet with the period that period_for picks, then evicts from the front; snapshot
 * hands out shared pointers, so a packet evicted later stays valid for its readers. One mutex
 * guards the changing state, and period_for takes no lock itself because add already holds it.
 */
#include "chainscope/packet_store.h"

#include <algorithm>

namespace chainscope {

PacketStore::PacketStore(int samples_per_bit, std::size_t sample_budget)
    : budget_(std::max<std::size_t>(sample_budget, 1)), samples_per_bit_(samples_per_bit) {}

int PacketStore::period_for(std::size_t length) {
  if (previous_samples_per_bit_ != 0 && length == length_at_previous_ && previous_left_ > 0) {
    --previous_left_;
    return previous_samples_per_bit_;
  }
  previous_samples_per_bit_ = 0;
  return samples_per_bit_;
}

void PacketStore::add(std::span<const std::int16_t> samples) {
  auto packet = std::make_shared<Packet>();
  packet->received_length = samples.size();
  std::lock_guard<std::mutex> lock(mutex_);
  packet->samples_per_bit = period_for(samples.size());
  last_length_ = samples.size();
  last_period_ = packet->samples_per_bit;
  // A packet longer than the budget keeps its last whole bits within it.
  const std::size_t n = static_cast<std::size_t>(std::max(packet->samples_per_bit, 1));
  std::size_t kept = samples.size();
  // The excess is rounded up to whole bits and cut from the front: 136 samples with a budget of
  // 100 and 8 per bit exceed it by 36, so 40 go and 96 stay.
  if (kept > budget_) kept = samples.size() - (samples.size() - budget_ + n - 1) / n * n;
  packet->samples.assign(samples.end() - static_cast<std::ptrdiff_t>(kept), samples.end());
  packet->sequence = ++received_;
  samples_ += samples.size();

  held_samples_ += kept;
  held_.push_back({std::move(packet), false});
  while (held_.size() > 1 && held_samples_ > budget_) {
    held_samples_ -= held_.front().packet->samples.size();
    if (!held_.front().seen) ++skipped_;
    held_.pop_front();
  }
}

void PacketStore::set_samples_per_bit(int samples_per_bit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples_per_bit == samples_per_bit_) return;
  // Only a period that the latest packet carried gets the grace. A second change before another
  // packet arrives skips this branch and leaves the first grace running.
  if (last_period_ == samples_per_bit_) {
    previous_samples_per_bit_ = samples_per_bit_;
    length_at_previous_ = last_length_;
    previous_left_ = kInFlight;
  }
  samples_per_bit_ = samples_per_bit;
}

int PacketStore::samples_per_bit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_per_bit_;
}

PacketStore::Snapshot PacketStore::snapshot() {
  Snapshot snapshot;
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot.packets.reserve(held_.size());
  for (auto& held : held_) {
    held.seen = true;
    snapshot.packets.push_back(held.packet);
  }
  snapshot.received = received_;
  snapshot.samples = samples_;
  snapshot.skipped = skipped_;
  snapshot.samples_per_bit = samples_per_bit_;
  return snapshot;
}

}  // namespace chainscope
