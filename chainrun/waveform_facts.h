#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the launcher knows of the shipped waveform beyond its profiles: the
// shape of the printer's lines, the length of a bit frame, and which property
// sets the samples per bit. A test holds these to the components' own values.
namespace chainrun::waveform {

// The waveform run when none is named, looked up in the profile folders.
inline constexpr const char* kDefaultWaveform = "bitchain";

// Every sample line of the printer begins so; the first of a packet is "Symbol 0: ".
inline constexpr std::string_view kSampleLinePrefix = "Symbol ";
inline constexpr std::string_view kFirstSampleLinePrefix = "Symbol 0: ";

// Packets the printer's input port holds; it gives a place back only once the
// packet there is printed.
inline constexpr unsigned kPrinterQueuePackets = 5;

// Bits of one generator frame: the preamble of ones, then the tail.
inline constexpr std::size_t kPreambleBits = 4992;
inline constexpr std::size_t kTailBits = 68;
inline constexpr std::size_t kFrameBits = kPreambleBits + kTailBits;
// The generator's other packet: 68 zero bits, sent back to back.
inline constexpr std::size_t kZeroPacketBits = 68;

// The shaper's property that sets samples per bit, and its value when no
// profile sets it.
inline constexpr std::string_view kSamplesPerBitProperty = "interpol_fac";
inline constexpr int kDefaultSamplesPerBit = 8;

}  // namespace chainrun::waveform
