#pragma once

#include <cstdint>
#include <vector>

#include "chainrun/sample_output.h"
#include "plot/static_plot.h"

namespace chainrun {

// The kept samples cut into the packets they came from; packets not kept
// whole are left out.
std::vector<plot::SamplePacket> whole_packets(const std::vector<std::int16_t>& samples,
                                              const std::vector<SampleOutput::KeptPacket>& packets);

}  // namespace chainrun
