/*
 * Writes both packet kinds into storage the caller has already sized, taking every length from the
 * shared constants.
 */
#include "bitfeed/frame.h"

#include <algorithm>

namespace bitfeed {

void fill_bit_frame(std::uint8_t* frame) {
  std::fill_n(frame, PREAMBLE_LENGTH, std::uint8_t{1});
  std::copy(BST.begin(), BST.end(), frame + PREAMBLE_LENGTH);
}

void fill_zero_packet(std::uint8_t* packet) {
  std::fill_n(packet, kZeroPacketLength, std::uint8_t{0});
}

}  // namespace bitfeed
