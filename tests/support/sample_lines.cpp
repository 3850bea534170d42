/*
 * Builds the text lines a test expects from the printer and sorts the lines it really printed.
 * Expected lines come from bits shaped by the reference kernel into samples, which printed_lines()
 * numbers and formats. Numbering restarts at 0 for each packet, and packets_of() relies on that to
 * find where packets begin.
 */
#include "tests/support/sample_lines.h"

#include "tests/support/expected_frames.h"
#include "waveform/sample_line.h"
#include "wavemold/shaping.h"

namespace testing_support {

std::vector<std::string> sample_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> samples;
  for (const auto& line : lines)
    if (waveform::is_sample_line(line)) samples.push_back(line);
  return samples;
}

std::vector<std::string> printed_lines(const Samples& samples) {
  std::vector<std::string> lines;
  lines.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    lines.push_back(waveform::sample_line(i, samples[i]));
  return lines;
}

std::vector<std::string> shaped_lines(const std::vector<std::uint8_t>& bits, std::int16_t max,
                                      std::int16_t min, std::int16_t interpol_fac,
                                      std::int16_t sign) {
  // The kernel writes into a buffer that must already have its full length.
  Samples samples(wavemold::shaped_length(bits.size(), interpol_fac));
  // The kernel takes sign before interpol_fac, the reverse of this function's own parameters. Both
  // are std::int16_t, so a swap would compile unnoticed.
  wavemold::shape_symbols_reference(bits, max, min, sign, interpol_fac, samples);
  return printed_lines(samples);
}

std::vector<std::string> frame_lines(std::int16_t max, std::int16_t min, std::int16_t interpol_fac,
                                     std::int16_t sign, int frames) {
  const auto frame = shaped_lines(expected_bit_frame(), max, min, interpol_fac, sign);
  std::vector<std::string> lines;
  // Repeats the same lines, index 0 included, so each frame reads as a separate packet. Zero
  // frames give an empty list.
  for (int f = 0; f < frames; ++f) lines.insert(lines.end(), frame.begin(), frame.end());
  return lines;
}

std::vector<std::vector<std::string>> packets_of(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> packets;
  for (const auto& line : lines) {
    // The empty check gives lines before the first index-0 line a packet of their own: indices 3,
    // 4, 0, 1 split into {3, 4} and {0, 1}.
    if (line.starts_with(waveform::kFirstSampleLinePrefix) || packets.empty())
      packets.emplace_back();
    packets.back().push_back(line);
  }
  return packets;
}

Samples negated(Samples samples) {
  // The negation is done in int and cut back to 16 bits, so -32768 stays -32768.
  for (auto& s : samples) s = static_cast<std::int16_t>(-s);
  return samples;
}

}  // namespace testing_support
