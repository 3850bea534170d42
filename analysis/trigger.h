#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Where a bench scope's trigger fires in a stream of samples: the newest point
// that has `before` samples before it and `after` from it on (so the whole
// window around it is there to draw).
namespace analysis {

enum class Edge { kRising, kFalling };

// The newest i where the level is crossed on the edge: samples[i - 1] below
// level and samples[i] at or above it (rising), or the other way (falling).
std::optional<std::size_t> find_edge(std::span<const std::int16_t> samples, double level, Edge edge,
                                     std::size_t before, std::size_t after);

// The newest of the ascending packet starts (offsets into a stream of
// `length` samples) with the window around it inside the stream.
std::optional<std::size_t> find_packet_start(std::span<const std::size_t> starts,
                                             std::size_t length, std::size_t before,
                                             std::size_t after);

}  // namespace analysis
