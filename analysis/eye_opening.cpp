#include "analysis/eye_opening.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace analysis {

std::optional<EyeOpening> eye_opening(std::span<const std::int16_t> samples, int samples_per_bit) {
  if (samples_per_bit <= 0) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(samples_per_bit);
  const std::size_t whole = samples.size() / n * n;
  if (whole < 2 * n) return std::nullopt;
  const auto [low, high] = std::minmax_element(samples.begin(), samples.begin() + whole);
  if (*low == *high) return std::nullopt;
  const double threshold = (static_cast<double>(*low) + *high) / 2;

  // Per instant: the lowest sample above the threshold and the highest below it.
  constexpr int kNone = std::numeric_limits<int>::min();
  std::vector<int> upper(n, std::numeric_limits<int>::max()), lower(n, kNone);
  for (std::size_t i = 0; i < whole; ++i) {
    const std::size_t at = i % n;
    const int level = samples[i];
    if (level >= threshold)
      upper[at] = std::min(upper[at], level);
    else
      lower[at] = std::max(lower[at], level);
  }
  std::optional<EyeOpening> widest;
  for (std::size_t at = 0; at < n; ++at) {
    // An instant where every bit lies on one side decides nothing.
    if (lower[at] == kNone || upper[at] == std::numeric_limits<int>::max()) continue;
    const double height = static_cast<double>(upper[at]) - lower[at];
    if (!widest || height > widest->height)
      widest = EyeOpening{height, static_cast<int>(at), threshold, static_cast<double>(upper[at]),
                          static_cast<double>(lower[at])};
  }
  return widest;
}

}  // namespace analysis
