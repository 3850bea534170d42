// Writers for CPUs with AVX2: byte shuffles for 4 to 7 samples per symbol,
// copies of pairs of rows from 8 to 48 (which CPUs with AVX-512 run too,
// where their own writers are slower), 32-byte pieces of the rows above.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "wavemold/simd_writers.h"
#include "wavemold/writer_blocks.h"

#if defined(WAVEMOLD_X86) && defined(__SSE2__)

namespace wavemold {

namespace {

// Symbols of 4 to 7 samples, 32 symbols at a time by byte shuffles, on CPUs
// with AVX2 but no AVX-512BW (which has no word permute): the plan of
// shuffled_planes with a table of two 16-byte halves.
//   1. The four rows of a 0 and a 1 take 4n <= 28 table positions, and the
//      idle level one more, position 4n: 29 or fewer, so the samples' low
//      bytes make two 16-byte halves of a table and their high bytes two more.
//   2. A block's rows (wide_indices) become their first table positions,
//      row * n (4n for the idle row), by one shuffle per 16 symbols.
//   3. A group of 32 symbols is n planes of 32 samples. Sample s of a plane
//      belongs to a symbol among the ten from the plane's first one: its
//      position is that symbol's first position plus s % n, the first
//      positions spread by one shuffle of the sixteen from the plane's first
//      symbol; min(position, 4n) gives every sample of an idle symbol the
//      idle level.
//   4. Each half of the tables answers the positions in its half (a shuffle
//      gives 0 for the others), the two ORed; the low and high bytes then
//      interleave into two 32-byte stores. The planes' positions are laid
//      out in the order that makes those stores come out in sample order.
template <std::size_t N>
struct WidePlanePattern {
  std::uint8_t first_symbol[N];            // of each plane, in the group
  alignas(32) std::uint8_t symbol[N][32];  // of each sample, from the plane's first
  alignas(32) std::uint8_t sample[N][32];  // s % n of each sample
  constexpr WidePlanePattern() : first_symbol{}, symbol{}, sample{} {
    for (std::size_t p = 0; p < N; ++p) {
      first_symbol[p] = static_cast<std::uint8_t>(32 * p / N);
      for (std::size_t q = 0; q < 32; ++q) {
        // Byte q of the register: lane q / 16; its low 8 bytes give samples
        // 8 * lane .. of the first store, its high 8 bytes those of the second.
        const std::size_t lane = q / 16, within = q % 16;
        const std::size_t s = within < 8 ? 8 * lane + within : 16 + 8 * lane + within - 8;
        symbol[p][q] = static_cast<std::uint8_t>((32 * p + s) / N - first_symbol[p]);
        sample[p][q] = static_cast<std::uint8_t>((32 * p + s) % N);
      }
    }
  }
};

constexpr std::size_t kWidePlanesFrom = 4, kWidePlanesUpTo = 7;

// Thirty-two bytes from one place to another, as one load and one store.
__attribute__((target("avx2"))) inline void copy32(std::int16_t* to, const std::int16_t* from) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

// Sixteen bytes in both lanes of a 32-byte register.
__attribute__((target("avx2"))) inline __m256i both_lanes(const std::uint8_t* half) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(half)));
}

// The low and high bytes of the table positions' samples (step 1).
using ByteTables = RowBytes<32>;

template <std::size_t N>
__attribute__((target("avx2"))) void wide_planes_block(const SymbolRows& rows,
                                                       const ByteTables& tables,
                                                       const std::uint8_t* indices,
                                                       std::size_t block, std::int16_t* out) {
  static_assert(4 * N + 1 <= 32);
  static constexpr WidePlanePattern<N> kPattern;
  const __m256i low0 = both_lanes(tables.low), low1 = both_lanes(tables.low + 16);
  const __m256i high0 = both_lanes(tables.high), high1 = both_lanes(tables.high + 16);
  // Row -> first table position: 0, n, 2n, 3n, 4n.
  alignas(16) static constexpr std::uint8_t kFirstOfRow[16] = {0, N, 2 * N, 3 * N, 4 * N};
  const __m128i first_of_row = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstOfRow));
  const __m256i idle_position = _mm256_set1_epi8(4 * N);
  const __m256i to_first_half = _mm256_set1_epi8(0x70), sixteen = _mm256_set1_epi8(16);
  // The block's first positions, and 16 bytes beyond for the last plane's reach.
  alignas(16) std::uint8_t firsts[kBlock + 16];
  std::size_t k = 0;
  for (; k + 16 <= block; k += 16) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + k));
    _mm_store_si128(reinterpret_cast<__m128i*>(firsts + k), _mm_shuffle_epi8(first_of_row, r));
  }
  for (; k < block; ++k) firsts[k] = kFirstOfRow[indices[k]];
  std::memset(firsts + block, 0, 16);
  std::size_t i = 0;
  for (; i + 32 <= block; i += 32, out += 32 * N) {
    for (std::size_t p = 0; p < N; ++p) {
      const __m256i from = both_lanes(firsts + i + kPattern.first_symbol[p]);
      const __m256i spread = _mm256_shuffle_epi8(
          from, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPattern.symbol[p])));
      const __m256i at = _mm256_min_epu8(
          _mm256_add_epi8(spread,
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kPattern.sample[p]))),
          idle_position);
      // Positions 16 and up get bit 7 in the first half's index, those below
      // 16 get it in the second's, and a shuffle gives 0 where bit 7 is set.
      const __m256i in_first = _mm256_adds_epu8(at, to_first_half);
      const __m256i in_second = _mm256_sub_epi8(at, sixteen);
      const __m256i lo = _mm256_or_si256(_mm256_shuffle_epi8(low0, in_first),
                                         _mm256_shuffle_epi8(low1, in_second));
      const __m256i hi = _mm256_or_si256(_mm256_shuffle_epi8(high0, in_first),
                                         _mm256_shuffle_epi8(high1, in_second));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * p), _mm256_unpacklo_epi8(lo, hi));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * p + 16),
                          _mm256_unpackhi_epi8(lo, hi));
    }
  }
  for (; i < block; ++i, out += N) std::memcpy(out, rows.row(indices[i]), N * sizeof(std::int16_t));
}

template <std::size_t N>
unsigned wide_planes(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                     unsigned flipped, std::int16_t* out) {
  const ByteTables tables(rows);
  return by_blocks<wide_indices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        wide_planes_block<N>(rows, tables, indices, block, out + first * N);
      });
}

// Symbols of 8 to 48 samples, on CPUs with AVX2: two
// symbols at a time, from a table of the 25 pairs of rows, so that the work
// per symbol is halved.
//   1. The 25 pairs of rows, 2n samples each, back to back.
//   2. A block's rows (vector_indices) taken two by two: 5 * first + second
//      is the pair's entry.
//   3. Each pair one copy of exactly its 4n bytes, n known to the compiler,
//      so that no store overlaps another; an odd last symbol is a copy of its row.
// Measured in one process: 1.1-1.9x the copy's time from 8 to 48, where a
// row copy per symbol took 1.3-2.4x from 8 to 16 and pairs in overlapping
// 32-byte pieces 1.1-2.0x from 17 to 48 (overlapping stores, here and in a
// symbol's own copy, cost more than the stores they save); at 7 and below the
// shuffles above are faster, above 48 a symbol's own 32-byte pieces do as well.
constexpr std::size_t kExactPairsFrom = 8, kExactPairsUpTo = 48;

// The 25 pairs of rows of n = N samples, built with copies of a size known
// to the compiler (this table is built once per call, between long runs).
template <std::size_t N>
struct PairRows {
  alignas(32) std::int16_t samples[kRowCount * kRowCount * 2 * N];
  explicit PairRows(const SymbolRows& rows) {
    for (unsigned first = 0; first < kRowCount; ++first)
      for (unsigned second = 0; second < kRowCount; ++second) {
        std::int16_t* entry = samples + (first * kRowCount + second) * 2 * N;
        std::memcpy(entry, rows.row(first), N * sizeof(std::int16_t));
        std::memcpy(entry + N, rows.row(second), N * sizeof(std::int16_t));
      }
  }
};

template <std::size_t N>
__attribute__((target("avx2"))) void exact_pairs_block(const SymbolRows& rows,
                                                       const PairRows<N>& pairs,
                                                       const std::uint8_t* indices,
                                                       std::size_t block, std::int16_t* out) {
  std::size_t i = 0;
  for (; i + 2 <= block; i += 2, out += 2 * N) {
    const std::int16_t* from = pairs.samples + (indices[i] * kRowCount + indices[i + 1]) * 2 * N;
    std::memcpy(out, from, 2 * N * sizeof(std::int16_t));
  }
  if (i < block) std::memcpy(out, rows.row(indices[i]), N * sizeof(std::int16_t));
}

template <std::size_t N>
unsigned exact_pairs(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                     unsigned flipped, std::int16_t* out) {
  const PairRows<N> pairs(rows);
  return by_blocks<vector_indices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        exact_pairs_block<N>(rows, pairs, indices, block, out + first * N);
      });
}

template <std::size_t... K>
constexpr std::array<SymbolWriter, sizeof...(K)> exact_pair_writers(std::index_sequence<K...>) {
  return {exact_pairs<kExactPairsFrom + K>...};
}

// Symbols of more than 48 samples, on CPUs with AVX2 but no AVX-512BW: each
// symbol whole 32-byte pieces of its row and one more piece that ends where
// the row ends, where 16-byte pieces take twice the stores.
__attribute__((target("avx2"))) void wide_block(const SymbolRows& rows, const std::uint8_t* indices,
                                                std::size_t block, std::int16_t* out) {
  const std::size_t n = rows.n, last = n - 16;
  for (std::size_t i = 0; i < block; ++i, out += n) {
    const std::int16_t* from = rows.row(indices[i]);
    for (std::size_t k = 0; k < last; k += 16) copy32(out + k, from + k);
    copy32(out + last, from + last);
  }
}

constexpr SymbolWriter wide_copies = block_writer<wide_block>;

}  // namespace

SymbolWriter avx2_writer(std::size_t n) {
  if (n >= kWidePlanesFrom && n <= kWidePlanesUpTo) {
    static constexpr SymbolWriter kWidePlanes[] = {wide_planes<4>, wide_planes<5>, wide_planes<6>,
                                                   wide_planes<7>};
    static_assert(std::size(kWidePlanes) == kWidePlanesUpTo - kWidePlanesFrom + 1);
    return kWidePlanes[n - kWidePlanesFrom];
  }
  if (n >= kExactPairsFrom && n <= kExactPairsUpTo) {
    static constexpr auto kExactPairs =
        exact_pair_writers(std::make_index_sequence<kExactPairsUpTo - kExactPairsFrom + 1>{});
    return kExactPairs[n - kExactPairsFrom];
  }
  if (n > kExactPairsUpTo) return wide_copies;
  return nullptr;
}

}  // namespace wavemold

#endif
