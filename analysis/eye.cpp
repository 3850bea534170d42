#include "analysis/eye.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace analysis {

EyeLayout eye_layout(int samples_per_bit, std::size_t max_points, int bits) {
  if (samples_per_bit <= 0 || max_points < 3 || bits < 1 || bits > kMaxEyeBits)
    throw std::invalid_argument(
        "eye_layout: samples_per_bit > 0, max_points >= 3 and bits in 1..16");
  const std::size_t span =
      static_cast<std::size_t>(bits) * static_cast<std::size_t>(samples_per_bit);
  // The smallest stride that keeps span / stride + 1 points within max_points.
  const std::size_t stride = (span + max_points - 2) / (max_points - 1);
  const std::size_t points = span / stride + 1;
  return {samples_per_bit, static_cast<int>(stride), points,
          static_cast<double>(stride) / samples_per_bit, bits};
}

std::vector<std::vector<std::int16_t>> fold_eye(std::span<const std::int16_t> samples,
                                                const EyeLayout& layout) {
  std::vector<std::vector<std::int16_t>> traces;
  const std::size_t n = static_cast<std::size_t>(layout.samples_per_bit);
  const std::size_t stride = static_cast<std::size_t>(layout.stride);
  const std::size_t reach = (layout.points - 1) * stride;  // last point's offset
  for (std::size_t start = 0; start + reach < samples.size(); start += n) {
    std::vector<std::int16_t> trace(layout.points);
    for (std::size_t j = 0; j < layout.points; ++j) trace[j] = samples[start + j * stride];
    traces.push_back(std::move(trace));
  }
  return traces;
}

EyePersistence::EyePersistence(std::size_t packets, std::size_t max_traces, std::size_t max_points,
                               int bits)
    : packets_(std::max<std::size_t>(packets, 1)),
      max_traces_(std::max<std::size_t>(max_traces, 1)),
      max_points_(max_points),
      bits_(std::clamp(bits, 1, kMaxEyeBits)) {}

void EyePersistence::clear() { held_.clear(); }

void EyePersistence::add_packet(std::span<const std::int16_t> samples, int samples_per_bit) {
  if (samples_per_bit <= 0) return;
  if (samples_per_bit != layout_.samples_per_bit) {
    held_.clear();
    layout_ = eye_layout(samples_per_bit, max_points_, bits_);
  }
  // Distinct traces of this packet, in order of first occurrence.
  std::map<std::vector<std::int16_t>, std::size_t> index;
  PacketTraces packet;
  for (auto& trace : fold_eye(samples, layout_)) {
    if (const auto at = index.find(trace); at != index.end()) {
      ++packet.counts[at->second];
    } else if (packet.distinct.size() < max_traces_) {
      index.emplace(trace, packet.distinct.size());
      packet.distinct.push_back(std::move(trace));
      packet.counts.push_back(1);
    }
  }
  held_.push_front(std::move(packet));
  if (held_.size() > packets_) held_.pop_back();
}

std::vector<EyePersistence::Trace> EyePersistence::traces() const {
  std::map<std::vector<std::int16_t>, std::size_t> index;
  std::vector<Trace> merged;
  for (std::size_t age = 0; age < held_.size(); ++age) {
    const PacketTraces& packet = held_[age];
    for (std::size_t i = 0; i < packet.distinct.size(); ++i) {
      if (const auto at = index.find(packet.distinct[i]); at != index.end()) {
        merged[at->second].count += packet.counts[i];
      } else if (merged.size() < max_traces_) {  // newest packets fill the cap first
        index.emplace(packet.distinct[i], merged.size());
        merged.push_back({packet.distinct[i], packet.counts[i], age});
      }
    }
  }
  return merged;
}

}  // namespace analysis
