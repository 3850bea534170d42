#pragma once

#include <cstddef>
#include <cstdint>

#include "wavemold/simd.h"
#include "wavemold/symbol_rows.h"

// The row of each symbol of a stretch, from its byte and the polarity: the
// polarity is a running XOR of the 1s before it, so no symbol waits on a
// branch. Each function writes count rows, starting with the polarity flipped
// (1) or at sign (0), and returns the polarity after the last symbol; they
// differ only in how many symbols they take at a time.
namespace wavemold {

inline unsigned row_index(std::uint8_t symbol, unsigned flipped) {
  if (symbol > 1) return kIdle;
  return 2 * symbol + flipped;
}

// The polarity at each of kCount symbols, from the mask of their 1s (bit k
// set where symbol k is a 1) and the polarity carried in, 0 or 1: bit k of
// the result is set where an odd number of flips lies before symbol k.
// `flipped` becomes the polarity after the last symbol. The running XOR takes
// log2(kCount) shifts of the whole mask instead of a step per symbol.
template <unsigned kCount, class Mask>
inline Mask polarities(Mask ones, unsigned& flipped) {
  static_assert(kCount <= 8 * sizeof(Mask) && (kCount & (kCount - 1)) == 0);
  Mask through = ones;  // bit k: the XOR of bits 0..k
  if constexpr (kCount > 1) through ^= through << 1;
  if constexpr (kCount > 2) through ^= through << 2;
  if constexpr (kCount > 4) through ^= through << 4;
  if constexpr (kCount > 8) through ^= through << 8;
  if constexpr (kCount > 16) through ^= through << 16;
  if constexpr (kCount > 32) through ^= through << 32;
  Mask before = (through << 1) ^ (Mask{0} - static_cast<Mask>(flipped));
  if constexpr (kCount < 8 * sizeof(Mask)) before &= (Mask{1} << kCount) - 1;
  flipped ^= static_cast<unsigned>(through >> (kCount - 1)) & 1u;
  return before;
}

using Indices = unsigned (*)(const std::uint8_t* symbols, std::size_t count, unsigned flipped,
                             std::uint8_t* rows);

// Eight symbols at a time in a 64-bit word, on any target.
unsigned word_indices(const std::uint8_t* in, std::size_t count, unsigned flipped,
                      std::uint8_t* rows);

#if defined(__SSE2__)
// Sixteen at a time (SSE2).
unsigned vector_indices(const std::uint8_t* in, std::size_t count, unsigned flipped,
                        std::uint8_t* rows);
#endif

#if defined(WAVEMOLD_X86) && defined(__SSE2__)
// Thirty-two at a time, on CPUs with AVX2.
unsigned wide_indices(const std::uint8_t* in, std::size_t count, unsigned flipped,
                      std::uint8_t* rows);
#endif

}  // namespace wavemold
