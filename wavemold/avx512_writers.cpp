// Writers for CPUs with AVX-512BW: byte permutes (with VBMI, 1 to 31 samples
// per symbol) or word permutes (4 to 15) that build whole registers of
// samples, and masked 64-byte copies of the rows from 49 up.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "wavemold/simd_writers.h"
#include "wavemold/writer_blocks.h"

#if defined(WAVEMOLD_X86) && defined(__SSE2__)

namespace wavemold {

namespace {

// Symbols of 4 to 15 samples, 32 symbols at a time by word permutes, on CPUs
// with AVX-512BW but no VBMI: the plan of shuffled_planes with 16-bit entries.
//   1. The five rows fill one or two 32-word tables (from n = 13 all but the
//      idle row); the 32 symbols' rows come from the mask of their 1s, XORed along.
//   2. Sample s of a group of 32 symbols (n planes of 32 samples) is sample
//      s % n of symbol s / n: its table position row * n + s % n, the rows'
//      first positions spread by one permute per plane.
//   3. One permute per pair of tables gives a plane's 32 samples, one 64-byte store.
// Measured in one process: from 16 to 48 the pairs of rows of avx2_writers.cpp
// took 1.2-1.5x the copy's time, against 1.6-1.9x for the word permutes (a
// third and fourth table at 17 to 21) and 1.4-1.5x for the masked copies.
constexpr std::size_t kPermutedFrom = 4, kPermutedUpTo = 15;

// Table position pattern of each plane of a group of 32 symbols, worked out
// by the compiler (built per call, it cost a tenth of a packet's time).
template <std::size_t N>
struct PlanePositions {
  alignas(64) std::uint16_t symbol[N * 32];
  alignas(64) std::uint16_t sample[N * 32];
  constexpr PlanePositions() : symbol{}, sample{} {
    for (std::size_t s = 0; s < 32 * N; ++s) {
      symbol[s] = static_cast<std::uint16_t>(s / N);
      sample[s] = static_cast<std::uint16_t>(s % N);
    }
  }
};

// kTables: the 32-word tables the rows take, 1 (n up to 6) or 2 (up to 12, and
// up to 15 without the idle row). kIdleBeyond: the idle row does not fit, and
// a position past the tables takes the idle level, every sample of which is
// the same.
template <std::size_t N>
__attribute__((target("avx512bw"))) unsigned permuted_planes(const SymbolRows& rows,
                                                             const std::uint8_t* symbols,
                                                             std::size_t count, unsigned flipped,
                                                             std::int16_t* out) {
  constexpr std::size_t n = N;
  constexpr int kTables = kRowCount * N <= 32 ? 1 : 2;
  constexpr bool kIdleBeyond = kRowCount * N > 64;
  static constexpr PlanePositions<N> positions;
  constexpr std::size_t kWords = 32 * kTables;
  alignas(64) std::int16_t table[kWords] = {};
  std::copy_n(rows.samples, std::min(kRowCount * n, kWords), table);
  __m512i tables[kTables];
  for (int t = 0; t < kTables; ++t) tables[t] = _mm512_load_si512(table + 32 * t);
  const __m512i factor = _mm512_set1_epi16(static_cast<short>(n));
  const __m512i idle_level = _mm512_set1_epi16(rows.row(kIdle)[0]);
  const __m512i beyond = _mm512_set1_epi16(kWords);
  const __m512i one = _mm512_set1_epi16(1), two = _mm512_set1_epi16(2);
  const __m512i idle = _mm512_set1_epi16(kIdle);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32, out += 32 * n) {
    // The rows of 32 symbols: 2 * min(symbol, 2), plus 1 after an odd number of 1s.
    const __m512i in =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + i)));
    const std::uint32_t before =
        polarities<32>(static_cast<std::uint32_t>(_mm512_cmpeq_epi16_mask(in, one)), flipped);
    const __m512i kind = _mm512_slli_epi16(_mm512_min_epu16(in, two), 1);
    const __m512i row = _mm512_min_epu16(_mm512_mask_add_epi16(kind, before, kind, one), idle);
    const __m512i start = _mm512_mullo_epi16(row, factor);
    for (std::size_t p = 0; p < n; ++p) {
      const __m512i at = _mm512_add_epi16(
          _mm512_permutexvar_epi16(_mm512_load_si512(positions.symbol + 32 * p), start),
          _mm512_load_si512(positions.sample + 32 * p));
      __m512i samples;
      if constexpr (kTables == 1) {
        samples = _mm512_permutexvar_epi16(at, tables[0]);
      } else {
        samples = _mm512_permutex2var_epi16(tables[0], at, tables[1]);
      }
      if constexpr (kIdleBeyond)
        samples = _mm512_mask_mov_epi16(samples, _mm512_cmpge_epu16_mask(at, beyond), idle_level);
      _mm512_storeu_si512(out + 32 * p, samples);
    }
  }
  for (; i < count; ++i, out += n) {
    std::memcpy(out, rows.row(row_index(symbols[i], flipped)), n * sizeof(std::int16_t));
    flipped ^= symbols[i] == 1 ? 1u : 0u;
  }
  return flipped;
}

template <std::size_t... K>
constexpr std::array<SymbolWriter, sizeof...(K)> permuted_plane_writers(std::index_sequence<K...>) {
  return {permuted_planes<kPermutedFrom + K>...};
}

// Symbols of more than 48 samples (above the pairs of rows of
// avx2_writers.cpp), on CPUs with AVX-512BW: each symbol whole 64-byte pieces
// of its row and one masked piece for the rest, where 32-byte pieces take more
// stores and split more cache lines.
constexpr std::size_t kMaskedFrom = 49;

__attribute__((target("avx512bw"))) void masked_block(const SymbolRows& rows,
                                                      const std::uint8_t* indices,
                                                      std::size_t block, std::int16_t* out) {
  const std::size_t n = rows.n, whole = n / 32 * 32, rest = n - whole;
  const __mmask32 mask = rest == 0 ? 0 : static_cast<__mmask32>(0xFFFFFFFFu >> (32 - rest));
  for (std::size_t i = 0; i < block; ++i, out += n) {
    const std::int16_t* from = rows.row(indices[i]);
    for (std::size_t k = 0; k < whole; k += 32)
      _mm512_storeu_si512(out + k, _mm512_loadu_si512(from + k));
    if (rest != 0)
      _mm512_mask_storeu_epi16(out + whole, mask, _mm512_maskz_loadu_epi16(mask, from + whole));
  }
}

constexpr SymbolWriter masked_copies = block_writer<masked_block>;

// Symbols of 1 to 31 samples, 64 symbols at a time by byte permutes, on CPUs
// with AVX-512 VBMI, where a byte permute of two registers is one instruction
// and a word permute of two registers several (measured in one process,
// 0.9-1.05x the copy's time from 4 to 31 against 1.2-1.9x for the word
// permutes and the masked copies; from 1 to 3, 0.4-0.45x the time of the
// SSSE3 shuffles, 16 symbols a step).
//   1. The four rows of a 0 and a 1 take 4n table positions and the idle level
//      one more, position 4n: 125 or fewer, so the samples' low bytes make a
//      table of one or two 64-byte registers and their high bytes another.
//   2. The 64 symbols' rows come from the mask of their 1s, XORed along; each
//      row becomes its first table position (row * n, 4n for the idle row).
//   3. A group of 64 symbols is n planes of 64 samples. Sample s of the group
//      is sample s % n of symbol s / n: its position that symbol's first
//      position plus s % n, gathered by one byte permute; min(position, 4n)
//      gives every sample of an idle symbol the idle level.
//   4. A byte permute of each table gives the plane's low and high bytes,
//      interleaved into two 64-byte stores; the positions are laid out in the
//      order that makes those stores come out in sample order.
constexpr std::size_t kBytePlanesFrom = 1, kBytePlanesUpTo = 31;

template <std::size_t N>
struct BytePlanePattern {
  alignas(64) std::uint8_t symbol[N][64];  // of each sample, in the group
  alignas(64) std::uint8_t sample[N][64];  // s % n of each sample
  constexpr BytePlanePattern() : symbol{}, sample{} {
    for (std::size_t p = 0; p < N; ++p)
      for (std::size_t q = 0; q < 64; ++q) {
        // Byte q of the register: lane q / 16; its low 8 bytes give samples
        // 8 * lane .. of the first store, its high 8 bytes those of the second.
        const std::size_t lane = q / 16, within = q % 16;
        const std::size_t s = within < 8 ? 8 * lane + within : 32 + 8 * lane + within - 8;
        symbol[p][q] = static_cast<std::uint8_t>((64 * p + s) / N);
        sample[p][q] = static_cast<std::uint8_t>((64 * p + s) % N);
      }
  }
};

// The low and high bytes of the table positions' samples (step 1).
using WideByteTables = RowBytes<128>;

// Bytes of table picked by the positions' low six bits (vpermb). The zeroing
// form with every lane kept is the same instruction; GCC 12 warns about the
// undefined merge source of the plain intrinsic.
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i permute_bytes(__m512i positions,
                                                                            __m512i table) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, positions, table);
}

template <std::size_t N>
__attribute__((target("avx512bw,avx512vbmi"))) unsigned byte_planes(const SymbolRows& rows,
                                                                    const std::uint8_t* symbols,
                                                                    std::size_t count,
                                                                    unsigned flipped,
                                                                    std::int16_t* out) {
  static_assert(4 * N + 1 <= 128 && N < 32);
  static constexpr BytePlanePattern<N> kPattern;
  constexpr bool kOneRegister = 4 * N + 1 <= 64;
  const WideByteTables tables(rows);
  const __m512i low0 = _mm512_load_si512(tables.low), low1 = _mm512_load_si512(tables.low + 64);
  const __m512i high0 = _mm512_load_si512(tables.high);
  const __m512i high1 = _mm512_load_si512(tables.high + 64);
  // Row -> first table position, in each 16-byte lane: 0, n, 2n, 3n, 4n.
  alignas(64) static constexpr std::uint8_t kFirstOfRow[64] = {
      0, N, 2 * N, 3 * N, 4 * N, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0, N, 2 * N, 3 * N, 4 * N, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0, N, 2 * N, 3 * N, 4 * N, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0, N, 2 * N, 3 * N, 4 * N, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const __m512i first_of_row = _mm512_load_si512(kFirstOfRow);
  const __m512i idle_position = _mm512_set1_epi8(4 * N);
  const __m512i one = _mm512_set1_epi8(1), two = _mm512_set1_epi8(2);
  const __m512i idle = _mm512_set1_epi8(kIdle);
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64, out += 64 * N) {
    const __m512i in = _mm512_loadu_si512(symbols + i);
    const std::uint64_t before =
        polarities<64>(static_cast<std::uint64_t>(_mm512_cmpeq_epi8_mask(in, one)), flipped);
    const __m512i kind = _mm512_min_epu8(in, two);
    const __m512i doubled = _mm512_add_epi8(kind, kind);
    const __m512i row = _mm512_min_epu8(_mm512_mask_add_epi8(doubled, before, doubled, one), idle);
    const __m512i starts = _mm512_shuffle_epi8(first_of_row, row);
    for (std::size_t p = 0; p < N; ++p) {
      const __m512i at = _mm512_min_epu8(
          _mm512_add_epi8(permute_bytes(_mm512_load_si512(kPattern.symbol[p]), starts),
                          _mm512_load_si512(kPattern.sample[p])),
          idle_position);
      __m512i lo, hi;
      if constexpr (kOneRegister) {
        lo = permute_bytes(at, low0);
        hi = permute_bytes(at, high0);
      } else {
        lo = _mm512_permutex2var_epi8(low0, at, low1);
        hi = _mm512_permutex2var_epi8(high0, at, high1);
      }
      _mm512_storeu_si512(out + 64 * p, _mm512_unpacklo_epi8(lo, hi));
      _mm512_storeu_si512(out + 64 * p + 32, _mm512_unpackhi_epi8(lo, hi));
    }
  }
  // The last few symbols: one masked piece each.
  constexpr __mmask32 kMask = static_cast<__mmask32>((1u << N) - 1);
  for (; i < count; ++i, out += N) {
    const std::int16_t* from = rows.row(row_index(symbols[i], flipped));
    _mm512_mask_storeu_epi16(out, kMask, _mm512_maskz_loadu_epi16(kMask, from));
    flipped ^= symbols[i] == 1 ? 1u : 0u;
  }
  return flipped;
}

template <std::size_t... K>
constexpr std::array<SymbolWriter, sizeof...(K)> byte_plane_writers(std::index_sequence<K...>) {
  return {byte_planes<kBytePlanesFrom + K>...};
}

}  // namespace

SymbolWriter avx512_writer(std::size_t n, bool vbmi) {
  if (vbmi && n >= kBytePlanesFrom && n <= kBytePlanesUpTo) {
    static constexpr auto kBytePlanes =
        byte_plane_writers(std::make_index_sequence<kBytePlanesUpTo - kBytePlanesFrom + 1>{});
    return kBytePlanes[n - kBytePlanesFrom];
  }
  if (n >= kPermutedFrom && n <= kPermutedUpTo) {
    static constexpr auto kPermuted =
        permuted_plane_writers(std::make_index_sequence<kPermutedUpTo - kPermutedFrom + 1>{});
    return kPermuted[n - kPermutedFrom];
  }
  if (n >= kMaskedFrom) return masked_copies;
  return nullptr;
}

}  // namespace wavemold

#endif
