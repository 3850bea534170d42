#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The printer's line for one sample: "Symbol <index>: <value>", the index
// counted from 0 in each packet, both in plain decimal.
namespace waveform {

inline constexpr std::string_view kSampleLinePrefix = "Symbol ";
inline constexpr std::string_view kSampleLineSeparator = ": ";
// The first line of every packet begins so, and no other line does.
inline constexpr std::string_view kFirstSampleLinePrefix = "Symbol 0: ";

inline bool is_sample_line(std::string_view line) { return line.starts_with(kSampleLinePrefix); }

// One line, without its newline.
inline std::string sample_line(std::size_t index, std::int16_t value) {
  return std::string(kSampleLinePrefix) + std::to_string(index) +
         std::string(kSampleLineSeparator) + std::to_string(value);
}

}  // namespace waveform
