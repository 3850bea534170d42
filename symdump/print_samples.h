#pragma once

#include <cstdint>
#include <span>

namespace symdump {

// Writes one line per sample to fd, each in its own write(2), indices from 0.
// Returns false if the descriptor stopped taking lines.
bool print_samples(int fd, std::span<const std::int16_t> samples);

}  // namespace symdump
