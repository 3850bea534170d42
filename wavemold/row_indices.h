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
