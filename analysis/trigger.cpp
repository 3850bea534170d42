#include "analysis/trigger.h"

namespace analysis {

std::optional<std::size_t> find_edge(std::span<const std::int16_t> samples, double level, Edge edge,
                                     std::size_t before, std::size_t after) {
  if (samples.size() < after || samples.size() - after < std::max<std::size_t>(before, 1))
    return std::nullopt;
  for (std::size_t i = samples.size() - after + 1; i-- > std::max<std::size_t>(before, 1);) {
    const bool crossed = edge == Edge::kRising ? samples[i - 1] < level && samples[i] >= level
                                               : samples[i - 1] > level && samples[i] <= level;
    if (crossed) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_packet_start(std::span<const std::size_t> starts,
                                             std::size_t length, std::size_t before,
                                             std::size_t after) {
  for (auto it = starts.rbegin(); it != starts.rend(); ++it)
    if (*it >= before && *it <= length && length - *it >= after) return *it;
  return std::nullopt;
}

}  // namespace analysis
