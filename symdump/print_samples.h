#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace symdump {

// The lines of one packet that did not get out, and the system's reason for
// the first of them (an errno value).
struct LostLines {
  std::size_t count = 0;
  int error = 0;
};

// Writes one line per sample to fd, each in its own write(2), indices from 0.
// A line that the descriptor refuses (closed pipe, full disk) is counted as
// lost and printing goes on with the next, so a packet is always gone through
// whole and the port can take the next one.
LostLines print_samples(int fd, std::span<const std::int16_t> samples);

}  // namespace symdump
