#include "analysis/waveform_window.h"

#include <algorithm>
#include <stdexcept>

namespace analysis {

std::span<const std::int16_t> latest_bits(std::span<const std::int16_t> samples,
                                          int samples_per_bit, std::size_t bits) {
  if (samples_per_bit <= 0) throw std::invalid_argument("latest_bits: samples_per_bit must be > 0");
  const std::size_t n = static_cast<std::size_t>(samples_per_bit);
  const std::size_t whole = std::min(samples.size() / n, bits) * n;
  return samples.last(whole);
}

WaveformPoints reduce_for_drawing(std::span<const std::int16_t> samples, int samples_per_bit,
                                  std::size_t max_points) {
  if (samples_per_bit <= 0 || max_points < 2)
    throw std::invalid_argument("reduce_for_drawing: samples_per_bit > 0 and max_points >= 2");
  const double per_bit = samples_per_bit;
  WaveformPoints points;
  if (samples.size() <= max_points) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      points.time.push_back(static_cast<double>(i) / per_bit);
      points.level.push_back(samples[i]);
    }
    return points;
  }
  const std::size_t slices = max_points / 2;
  for (std::size_t s = 0; s < slices; ++s) {
    const std::size_t begin = s * samples.size() / slices;
    const std::size_t end = (s + 1) * samples.size() / slices;
    const auto slice = samples.subspan(begin, end - begin);
    const auto [low, high] = std::minmax_element(slice.begin(), slice.end());
    // Keep the two extremes in the order they occur.
    const std::size_t low_at = begin + static_cast<std::size_t>(low - slice.begin());
    const std::size_t high_at = begin + static_cast<std::size_t>(high - slice.begin());
    for (const std::size_t at : {std::min(low_at, high_at), std::max(low_at, high_at)}) {
      points.time.push_back(static_cast<double>(at) / per_bit);
      points.level.push_back(samples[at]);
    }
  }
  return points;
}

}  // namespace analysis
