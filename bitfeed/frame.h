#pragma once

#include <cstdint>

#include "waveform/facts.h"

// The packets of the bit-frame generator, one bit per byte.
namespace bitfeed {

using waveform::BST;
using waveform::BST_LENGTH;
using waveform::kFrameLength;
using waveform::kZeroPacketLength;
using waveform::PREAMBLE_LENGTH;

// Fills kFrameLength bytes: the preamble of ones, then BST.
void fill_bit_frame(std::uint8_t* frame);

// Fills kZeroPacketLength zero bytes.
void fill_zero_packet(std::uint8_t* packet);

}  // namespace bitfeed
