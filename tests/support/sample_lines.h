#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The printer's lines as the tests expect them: the reference shaping of the
// bits the tests write out by hand (expected_frames.h), formatted one sample
// a line.
namespace testing_support {

using Samples = std::vector<std::int16_t>;

// The sample lines among lines (traces and listings left out).
std::vector<std::string> sample_lines(const std::vector<std::string>& lines);

// One packet's lines, numbered from 0.
std::vector<std::string> printed_lines(const Samples& samples);

// The lines of one packet of bits shaped by the reference kernel.
std::vector<std::string> shaped_lines(const std::vector<std::uint8_t>& bits, std::int16_t max,
                                      std::int16_t min, std::int16_t interpol_fac,
                                      std::int16_t sign = 1);

// The lines of `frames` bit frames, each its own packet.
std::vector<std::string> frame_lines(std::int16_t max, std::int16_t min, std::int16_t interpol_fac,
                                     std::int16_t sign = 1, int frames = 1);

// Lines split into packets, each beginning at an index-0 line.
std::vector<std::vector<std::string>> packets_of(const std::vector<std::string>& lines);

// Every sample with its sign turned.
Samples negated(Samples samples);

}  // namespace testing_support
