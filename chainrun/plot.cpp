/*
 * Cuts one run of samples back into packets by walking their recorded lengths.
 */
#include "chainrun/plot.h"

#include <algorithm>

namespace chainrun {

std::vector<plot::SamplePacket> whole_packets(
    const std::vector<std::int16_t>& samples,
    const std::vector<SampleOutput::KeptPacket>& packets) {
  std::vector<plot::SamplePacket> whole;
  std::size_t at = 0;
  for (const auto& packet : packets) {
    // With 5 samples kept from packets of 4 and 3, the ranges are 0 to 4 and 4 to 5.
    const std::size_t end = std::min(at + packet.samples, samples.size());
    if (packet.whole)
      whole.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                         samples.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return whole;
}

}  // namespace chainrun
