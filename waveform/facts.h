#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The shipped waveform's facts, written once for the components that make
// and read its packets, the tools that run and watch it, and the tests: the
// two kinds of bit packet, the property that sets samples per bit, and the
// printer's queue. No CORBA here.
namespace waveform {

// The waveform run when none is named, looked up in the profile folders.
inline constexpr char kDefaultWaveform[] = "bitchain";

// A bit frame: PREAMBLE_LENGTH ones, then the tail BST; one bit per byte.
inline constexpr std::size_t PREAMBLE_LENGTH = 4992;
inline constexpr std::size_t BST_LENGTH = 68;
inline constexpr std::size_t kFrameLength = PREAMBLE_LENGTH + BST_LENGTH;

// Tail of every bit frame: ones at 1, 3, 6, 8, 27, 35, 45, 48, 49 and 53.
inline constexpr std::array<std::uint8_t, BST_LENGTH> BST = {
    0, 1, 0, 1, 0, 0, 1, 0, 1, 0,  // 0-9
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10-19
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0,  // 20-29
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // 30-39
    0, 0, 0, 0, 0, 1, 0, 0, 1, 1,  // 40-49
    0, 0, 0, 1, 0, 0, 0, 0, 0, 0,  // 50-59
    0, 0, 0, 0, 0, 0, 0, 0,        // 60-67
};

// The generator's other packet: this many zero bits, sent back to back.
inline constexpr std::size_t kZeroPacketLength = 68;

// The shaper's property that sets samples per bit, and its value where no
// profile sets it.
inline constexpr char kSamplesPerBitId[] = "DCE:a44ab84a-34c7-11de-93cb-000c29aafdf2";
inline constexpr char kSamplesPerBitName[] = "interpol_fac";
inline constexpr int kDefaultSamplesPerBit = 8;

// Packets the printer's input port holds; it gives a place back only once the
// packet there is printed.
inline constexpr unsigned kPrinterQueuePackets = 5;

}  // namespace waveform
