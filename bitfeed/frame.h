#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The packets of the bit-frame generator, one bit per byte.
namespace bitfeed {

constexpr std::size_t PREAMBLE_LENGTH = 4992;  // ones at the head of every bit frame
constexpr std::size_t BST_LENGTH = 68;         // the frame's tail
constexpr std::size_t kFrameLength = PREAMBLE_LENGTH + BST_LENGTH;
constexpr std::size_t kZeroPacketLength = 68;

// Tail of every bit frame: ones at 1, 3, 6, 8, 27, 35, 45, 48, 49 and 53.
constexpr std::array<std::uint8_t, BST_LENGTH> BST = {
    0, 1, 0, 1, 0, 0, 1, 0, 1, 0,  // 0-9
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10-19
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0,  // 20-29
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // 30-39
    0, 0, 0, 0, 0, 1, 0, 0, 1, 1,  // 40-49
    0, 0, 0, 1, 0, 0, 0, 0, 0, 0,  // 50-59
    0, 0, 0, 0, 0, 0, 0, 0,        // 60-67
};

// Fills kFrameLength bytes: the preamble of ones, then BST.
void fill_bit_frame(std::uint8_t* frame);

// Fills kZeroPacketLength zero bytes.
void fill_zero_packet(std::uint8_t* packet);

}  // namespace bitfeed
