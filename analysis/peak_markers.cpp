#include "analysis/peak_markers.h"

#include <algorithm>

namespace analysis {

namespace {

constexpr std::size_t kFirstBin = 3;  // bins 0 to 2 hold the window's leakage of any offset

}  // namespace

std::vector<std::size_t> peak_markers(std::span<const double> level_db, std::size_t how_many,
                                      std::size_t spacing) {
  std::vector<std::size_t> maxima;
  const std::size_t bins = level_db.size();
  for (std::size_t k = kFirstBin; k < bins; ++k) {
    const bool above_left = level_db[k] > level_db[k - 1];
    const bool not_below_right = k + 1 == bins || level_db[k] >= level_db[k + 1];
    if (above_left && not_below_right) maxima.push_back(k);
  }
  std::stable_sort(maxima.begin(), maxima.end(),
                   [&](std::size_t a, std::size_t b) { return level_db[a] > level_db[b]; });
  std::vector<std::size_t> peaks;
  for (const std::size_t k : maxima) {
    if (peaks.size() == how_many) break;
    const bool apart = std::all_of(peaks.begin(), peaks.end(), [&](std::size_t p) {
      return (k > p ? k - p : p - k) >= std::max<std::size_t>(spacing, 1);
    });
    if (apart) peaks.push_back(k);
  }
  return peaks;
}

}  // namespace analysis
