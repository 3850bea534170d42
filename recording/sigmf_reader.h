#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Reads a SigMF recording of bits (ru8, one bit per byte) or of samples
// (ri16_le) back as the packets it was recorded in: one per annotation with
// a sample count, the items no annotation covers in packets of a fixed
// length. A plain function, for the replay source and the sandbox alike.
namespace recording {

struct RecordedPacket {
  std::uint64_t start = 0;  // first item
  std::uint64_t count = 0;  // items
  std::string label;        // core:label, empty where none
};

struct Recording {
  nlohmann::json meta;
  std::string datatype;               // "ru8" or "ri16_le"
  std::vector<std::uint8_t> bits;     // ru8
  std::vector<std::int16_t> samples;  // ri16_le, in this machine's order
  std::vector<RecordedPacket> packets;

  bool holds_bits() const { return datatype == "ru8"; }
  std::uint64_t items() const { return holds_bits() ? bits.size() : samples.size(); }
};

// Items per packet where no annotation gives the boundaries: a bit frame.
inline constexpr std::uint64_t kUnannotatedPacket = 5060;

// given: NAME.sigmf-meta, NAME.sigmf-data or the stem NAME. Throws
// std::invalid_argument for a name that breaks a rule (recording_stem),
// std::runtime_error "PATH: what is wrong" for a file that cannot be read, a
// document that breaks the core namespace, a datatype other than the two, or
// annotations that overlap or reach past the data.
Recording read_recording(const std::filesystem::path& given,
                         std::uint64_t unannotated_packet = kUnannotatedPacket);

}  // namespace recording
