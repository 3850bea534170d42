#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wavemold/row_indices.h"
#include "wavemold/simd.h"
#include "wavemold/symbol_rows.h"

// What the writers share: symbols taken a block at a time, their rows worked
// out first, and copies of rows of a size the compiler knows.
namespace wavemold {

// Symbols whose rows are worked out at a time: small enough for the stack and
// the first-level cache, large enough that a block's set-up is nothing.
constexpr std::size_t kBlock = 512;

// Runs copy(indices, count, first) over blocks of symbols, first being the
// block's first symbol; returns the polarity after the last.
template <Indices kIndices, class Copy>
unsigned by_blocks(const std::uint8_t* symbols, std::size_t count, unsigned flipped, Copy copy) {
  alignas(16) std::uint8_t indices[kBlock];
  for (std::size_t first = 0; first < count; first += kBlock) {
    const std::size_t block = std::min(kBlock, count - first);
    flipped = kIndices(symbols + first, block, flipped, indices);
    copy(indices, block, first);
  }
  return flipped;
}

#if defined(__SSE2__)
// A writer from a function that writes a block of symbols from their rows.
using BlockCopy = void (*)(const SymbolRows& rows, const std::uint8_t* indices, std::size_t block,
                           std::int16_t* out);

template <BlockCopy kCopy>
unsigned block_writer(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                      unsigned flipped, std::int16_t* out) {
  return by_blocks<vector_indices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        kCopy(rows, indices, block, out + first * rows.n);
      });
}
#endif

// Symbols of N samples, N known to the compiler, so that a copy is a few
// register moves rather than a call; row r starts at r * N.
template <Indices kIndices, std::size_t N>
unsigned fixed_copies(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                      unsigned flipped, std::int16_t* out) {
  return by_blocks<kIndices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        std::int16_t* to = out + first * N;
        for (std::size_t i = 0; i < block; ++i)
          std::memcpy(to + i * N, rows.samples + indices[i] * N, N * sizeof(std::int16_t));
      });
}

// The low and high bytes of the samples of the four rows of a 0 and a 1, row
// r at positions r * n.., and of the idle level at position 4n: the tables
// that byte shuffles and byte permutes read samples from.
template <std::size_t kPositions>
struct RowBytes {
  alignas(64) std::uint8_t low[kPositions] = {};
  alignas(64) std::uint8_t high[kPositions] = {};
  explicit RowBytes(const SymbolRows& rows) {
    for (unsigned r = 0; r < 4; ++r)
      for (std::size_t j = 0; j < rows.n; ++j) put(r * rows.n + j, rows.row(r)[j]);
    put(4 * rows.n, rows.row(kIdle)[0]);
  }
  void put(std::size_t at, std::int16_t sample) {
    low[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample));
    high[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
  }
};

// Sixteen bytes from one place to another, as one load and one store.
inline void copy16(std::int16_t* to, const std::int16_t* from) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::uint64_t halves[2];
  std::memcpy(halves, from, sizeof halves);
  std::memcpy(to, halves, sizeof halves);
#endif
}

// Symbols of more than 16 samples: 16-byte pieces and a last piece that
// overlaps the one before, inline rather than a library call per symbol.
template <Indices kIndices>
unsigned long_copies(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                     unsigned flipped, std::int16_t* out) {
  const std::size_t n = rows.n, last = n - 8;
  return by_blocks<kIndices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        std::int16_t* to = out + first * n;
        for (std::size_t i = 0; i < block; ++i, to += n) {
          const std::int16_t* from = rows.row(indices[i]);
          for (std::size_t k = 0; k < last; k += 8) copy16(to + k, from + k);
          copy16(to + last, from + last);
        }
      });
}

}  // namespace wavemold
