// Writers for 1 to 3 samples per symbol on CPUs with SSSE3 but no AVX-512
// VBMI: byte shuffles
// build whole registers of samples, where a copy per symbol would be a store
// of two to six bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "wavemold/simd_writers.h"
#include "wavemold/writer_blocks.h"

#if defined(WAVEMOLD_X86) && defined(__SSE2__)

namespace wavemold {

namespace {

// Symbols of N = 1, 2 or 3 samples, sixteen symbols at a time by byte shuffles,
// the rows worked out on the way (the plan of vector_indices).
//   1. The five rows' N samples each fit 15 bytes, so their low bytes make one
//      16-byte table and their high bytes another.
//   2. Sample s of a group of 16 symbols is sample s % N of symbol s / N:
//      its table position is row * N + s % N, spread by one shuffle.
//   3. Two table shuffles give the samples' low and high bytes, interleaved
//      into two stores of eight samples; N such planes per group.
template <std::size_t N>
struct PlanePattern {
  alignas(16) std::uint8_t symbol[N][16];
  alignas(16) std::uint8_t sample[N][16];
  constexpr PlanePattern() : symbol{}, sample{} {
    for (std::size_t p = 0; p < N; ++p)
      for (std::size_t s = 0; s < 16; ++s) {
        symbol[p][s] = static_cast<std::uint8_t>((16 * p + s) / N);
        sample[p][s] = static_cast<std::uint8_t>((16 * p + s) % N);
      }
  }
};

template <std::size_t N>
__attribute__((target("ssse3"))) unsigned shuffled_planes(const SymbolRows& rows,
                                                          const std::uint8_t* symbols,
                                                          std::size_t count, unsigned flipped,
                                                          std::int16_t* out) {
  static_assert(kRowCount * N <= 16);
  static constexpr PlanePattern<N> kPattern;
  alignas(16) std::uint8_t low[16] = {};
  alignas(16) std::uint8_t high[16] = {};
  for (unsigned r = 0; r < kRowCount; ++r)
    for (std::size_t j = 0; j < N; ++j) {
      const auto sample = static_cast<std::uint16_t>(rows.row(r)[j]);
      low[r * N + j] = static_cast<std::uint8_t>(sample);
      high[r * N + j] = static_cast<std::uint8_t>(sample >> 8);
    }
  const __m128i low_table = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i high_table = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
  const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), idle = _mm_set1_epi8(kIdle);
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  const __m128i halves = _mm_set_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16, out += 16 * N) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    const unsigned before =
        polarities<16>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, one))), flipped);
    const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(before)), halves);
    const __m128i flips = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
    const __m128i kind = _mm_min_epu8(in, two);
    const __m128i row = _mm_min_epu8(_mm_sub_epi8(_mm_add_epi8(kind, kind), flips), idle);
    __m128i start = row;  // row * N, the row's first table position
    for (std::size_t k = 1; k < N; ++k) start = _mm_add_epi8(start, row);
    for (std::size_t p = 0; p < N; ++p) {
      const __m128i spread_rows = _mm_shuffle_epi8(
          start, _mm_load_si128(reinterpret_cast<const __m128i*>(kPattern.symbol[p])));
      const __m128i at = _mm_add_epi8(
          spread_rows, _mm_load_si128(reinterpret_cast<const __m128i*>(kPattern.sample[p])));
      const __m128i lo = _mm_shuffle_epi8(low_table, at), hi = _mm_shuffle_epi8(high_table, at);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * p), _mm_unpacklo_epi8(lo, hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * p + 8), _mm_unpackhi_epi8(lo, hi));
    }
  }
  return fixed_copies<word_indices, N>(rows, symbols + i, count - i, flipped, out);
}

}  // namespace

SymbolWriter ssse3_writer(std::size_t n) {
  static constexpr SymbolWriter kShuffled[] = {nullptr, shuffled_planes<1>, shuffled_planes<2>,
                                               shuffled_planes<3>};
  return n < std::size(kShuffled) ? kShuffled[n] : nullptr;
}

}  // namespace wavemold

#endif
