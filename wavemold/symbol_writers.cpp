#include "wavemold/symbol_writers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define WAVEMOLD_X86 1
#endif

namespace wavemold {

namespace {

// ---- row indices: the polarity as a running XOR of the 1s -----------------

unsigned row_index(std::uint8_t symbol, unsigned flipped) {
  if (symbol > 1) return kIdle;
  return 2 * symbol + flipped;
}

unsigned scalar_indices(const std::uint8_t* in, std::size_t count, unsigned flipped,
                        std::uint8_t* rows) {
  for (std::size_t i = 0; i < count; ++i) {
    rows[i] = static_cast<std::uint8_t>(row_index(in[i], flipped));
    flipped ^= in[i] == 1 ? 1u : 0u;
  }
  return flipped;
}

constexpr std::uint64_t kByteOnes = 0x0101010101010101ULL;

// 1 in every byte of word that is 0, else 0; exact (no borrow between bytes).
std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = kByteOnes * 0x7F;
  const std::uint64_t nonzero = ((word & kLow7) + kLow7) | word;  // top bit of each byte
  return (~nonzero >> 7) & kByteOnes;
}

// Eight symbols at a time in a 64-bit word, on any little-endian target.
//   1. A byte of 1 where the symbol is 1, and where it is 0 or 1 at all.
//   2. Flips up to and including each symbol: XOR of the 1s before it, by
//      shifting the word onto itself by 1, 2 and 4 bytes.
//   3. The flips before each symbol, plus the polarity carried in, give a 0 or
//      a 1 its row; any other byte gets the idle row.
unsigned word_indices(const std::uint8_t* in, std::size_t count, unsigned flipped,
                      std::uint8_t* rows) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= count; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, in + i, sizeof word);
      const std::uint64_t ones = zero_bytes(word ^ kByteOnes);
      const std::uint64_t known = (zero_bytes(word) | ones) * 0xFF;
      std::uint64_t through = ones;
      through ^= through << 8;
      through ^= through << 16;
      through ^= through << 32;
      const std::uint64_t before = (through << 8) ^ (kByteOnes * flipped);
      flipped ^= static_cast<unsigned>(through >> 56);
      const std::uint64_t index = ((2 * ones + before) & known) | (kByteOnes * kIdle & ~known);
      std::memcpy(rows + i, &index, sizeof index);
    }
  }
  return scalar_indices(in + i, count - i, flipped, rows + i);
}

#if defined(__SSE2__)
// The same plan on sixteen symbols in an SSE2 register (every x86-64 CPU, and
// the i386 build, which asks for SSE2); the running XOR is taken on the 16-bit
// mask of the 1s in a general register, then spread back to bytes.
unsigned vector_indices(const std::uint8_t* in, std::size_t count, unsigned flipped,
                        std::uint8_t* rows) {
  const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), idle = _mm_set1_epi8(kIdle);
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i symbols = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    unsigned through = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(symbols, one)));
    through ^= through << 1;
    through ^= through << 2;
    through ^= through << 4;
    through ^= through << 8;
    const unsigned before = ((through << 1) ^ (0u - flipped)) & 0xFFFF;
    flipped ^= (through >> 15) & 1;
    // Bytes 0-7 of `spread` hold the low byte of `before`, bytes 8-15 its high byte.
    const __m128i pairs = _mm_set1_epi16(static_cast<short>(before));
    const __m128i doubled = _mm_unpacklo_epi8(pairs, pairs);
    const __m128i spread = _mm_shufflehi_epi16(_mm_shufflelo_epi16(doubled, 0x00), 0x55);
    const __m128i flips = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);  // 0 or -1
    // 2 * min(symbol, 2) + flip is the row of a 0 or a 1; 4 and 5 both mean idle.
    const __m128i kind = _mm_min_epu8(symbols, two);
    const __m128i index = _mm_min_epu8(_mm_sub_epi8(_mm_add_epi8(kind, kind), flips), idle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + i), index);
  }
  return word_indices(in + i, count - i, flipped, rows + i);
}
#endif

#if defined(WAVEMOLD_X86) && defined(__SSE2__)
// The same plan on 32 symbols in an AVX2 register, for CPUs with AVX2: the
// 32-bit mask of the 1s XORed along in a general register, spread back to
// bytes by one shuffle of its four bytes.
__attribute__((target("avx2"))) unsigned wide_indices(const std::uint8_t* in, std::size_t count,
                                                      unsigned flipped, std::uint8_t* rows) {
  const __m256i one = _mm256_set1_epi8(1), two = _mm256_set1_epi8(2);
  const __m256i idle = _mm256_set1_epi8(kIdle);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  // Byte k of the spread holds byte k / 8 of the mask.
  const __m256i mask_byte = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                             2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    std::uint32_t through =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(symbols, one)));
    through ^= through << 1;
    through ^= through << 2;
    through ^= through << 4;
    through ^= through << 8;
    through ^= through << 16;
    const std::uint32_t before = (through << 1) ^ (0u - flipped);
    flipped ^= through >> 31;
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(before)), mask_byte);
    const __m256i flips = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);  // 0 or -1
    const __m256i kind = _mm256_min_epu8(symbols, two);
    const __m256i index =
        _mm256_min_epu8(_mm256_sub_epi8(_mm256_add_epi8(kind, kind), flips), idle);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + i), index);
  }
  return vector_indices(in + i, count - i, flipped, rows + i);
}
#endif

// ---- writers: a copy of a row per symbol ---------------------------------

using Indices = unsigned (*)(const std::uint8_t*, std::size_t, unsigned, std::uint8_t*);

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

#if defined(WAVEMOLD_X86) && defined(__SSE2__)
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
    unsigned through = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, one)));
    through ^= through << 1;
    through ^= through << 2;
    through ^= through << 4;
    through ^= through << 8;
    const unsigned before = ((through << 1) ^ (0u - flipped)) & 0xFFFF;
    flipped ^= (through >> 15) & 1;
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

// Symbols of 4 to 21 samples, 32 symbols at a time by word permutes, on CPUs
// with AVX-512BW but no VBMI: the plan of shuffled_planes with 16-bit entries.
//   1. The five rows fill up to four 32-word tables (from n = 13 to 16 all but
//      the idle row fit two); the 32 symbols' rows come from the mask of their 1s, XORed along.
//   2. Sample s of a group of 32 symbols (n planes of 32 samples) is sample
//      s % n of symbol s / n: its table position row * n + s % n, the rows'
//      first positions spread by one permute per plane.
//   3. One permute per pair of tables gives a plane's 32 samples, one 64-byte store.
constexpr std::size_t kPermutedFrom = 4, kPermutedUpTo = 21;

// Table position pattern of each plane of a group of 32 symbols.
struct PlanePositions {
  alignas(64) std::uint16_t symbol[kPermutedUpTo * 32];
  alignas(64) std::uint16_t sample[kPermutedUpTo * 32];
  explicit PlanePositions(std::size_t n) {
    std::uint16_t of = 0, j = 0;
    for (std::size_t s = 0; s < 32 * n; ++s) {
      symbol[s] = of;
      sample[s] = j;
      if (++j == n) {
        j = 0;
        ++of;
      }
    }
  }
};

// kTables: the 32-word tables the rows take, 1 (n up to 6), 2 (up to 12, and
// up to 16 without the idle row) or 4 (17 to 21; measured, a fourth permute a
// plane costs more than masked copies from 22 on). kIdleBeyond: the idle row
// does not fit, and a position past the tables takes the idle level, every
// sample of which is the same.
template <int kTables, bool kIdleBeyond>
__attribute__((target("avx512bw"))) unsigned permuted_planes(const SymbolRows& rows,
                                                             const std::uint8_t* symbols,
                                                             std::size_t count, unsigned flipped,
                                                             std::int16_t* out) {
  const std::size_t n = rows.n;
  const PlanePositions positions(n);
  constexpr std::size_t kWords = 32 * kTables;
  alignas(64) std::int16_t table[kWords] = {};
  std::copy_n(rows.samples, std::min(kRowCount * n, kWords), table);
  __m512i tables[kTables];
  for (int t = 0; t < kTables; ++t) tables[t] = _mm512_load_si512(table + 32 * t);
  const __m512i factor = _mm512_set1_epi16(static_cast<short>(n));
  const __m512i idle_level = _mm512_set1_epi16(rows.row(kIdle)[0]);
  const __m512i beyond = _mm512_set1_epi16(kWords), upper = _mm512_set1_epi16(64);
  const __m512i one = _mm512_set1_epi16(1), two = _mm512_set1_epi16(2);
  const __m512i idle = _mm512_set1_epi16(kIdle);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32, out += 32 * n) {
    // The rows of 32 symbols: 2 * min(symbol, 2), plus 1 after an odd number of 1s.
    const __m512i in =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + i)));
    std::uint32_t through = _mm512_cmpeq_epi16_mask(in, one);
    through ^= through << 1;
    through ^= through << 2;
    through ^= through << 4;
    through ^= through << 8;
    through ^= through << 16;
    const std::uint32_t before = (through << 1) ^ (0u - flipped);
    flipped ^= through >> 31;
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
        if constexpr (kTables == 4)
          samples = _mm512_mask_mov_epi16(samples, _mm512_cmpge_epu16_mask(at, upper),
                                          _mm512_permutex2var_epi16(tables[2], at, tables[3]));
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

// Symbols of more than 21 samples, on CPUs with AVX-512BW: each symbol whole
// 64-byte pieces of its row and one masked piece for the rest, where 16-byte
// pieces take more stores and split more cache lines.
constexpr std::size_t kMaskedFrom = kPermutedUpTo + 1;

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

unsigned masked_copies(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                       unsigned flipped, std::int16_t* out) {
  return by_blocks<vector_indices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        masked_block(rows, indices, block, out + first * rows.n);
      });
}

// Symbols of 4 to 31 samples, 64 symbols at a time by byte permutes, on CPUs
// with AVX-512 VBMI, where a byte permute of two registers is one instruction
// and a word permute of two registers several (measured, 1.0x the copy's time
// from 4 to 31 against 1.2-2.1x for the word permutes and the masked copies).
//   1. The four rows of a 0 and a 1 take 4n table positions and the idle level
//      one more, position 4n: 125 or fewer, so the samples' low bytes make a
//      table of two 64-byte registers and their high bytes another.
//   2. The 64 symbols' rows come from the mask of their 1s, XORed along; each
//      row becomes its first table position (row * n, 4n for the idle row).
//   3. A group of 64 symbols is n planes of 64 samples. Sample s of the group
//      is sample s % n of symbol s / n: its position that symbol's first
//      position plus s % n, gathered by one byte permute; min(position, 4n)
//      gives every sample of an idle symbol the idle level.
//   4. A byte permute of each table gives the plane's low and high bytes,
//      interleaved into two 64-byte stores; the positions are laid out in the
//      order that makes those stores come out in sample order.
constexpr std::size_t kBytePlanesFrom = 4, kBytePlanesUpTo = 31;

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
struct WideByteTables {
  alignas(64) std::uint8_t low[128] = {};
  alignas(64) std::uint8_t high[128] = {};
  explicit WideByteTables(const SymbolRows& rows) {
    for (unsigned r = 0; r < 4; ++r)
      for (std::size_t j = 0; j < rows.n; ++j) put(r * rows.n + j, rows.row(r)[j]);
    put(4 * rows.n, rows.row(kIdle)[0]);
  }
  void put(std::size_t at, std::int16_t sample) {
    low[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample));
    high[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
  }
};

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
    std::uint64_t through = _mm512_cmpeq_epi8_mask(in, one);
    through ^= through << 1;
    through ^= through << 2;
    through ^= through << 4;
    through ^= through << 8;
    through ^= through << 16;
    through ^= through << 32;
    const std::uint64_t before = (through << 1) ^ (0 - std::uint64_t{flipped});
    flipped ^= static_cast<unsigned>(through >> 63);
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
struct ByteTables {
  alignas(16) std::uint8_t low[32] = {};
  alignas(16) std::uint8_t high[32] = {};
  explicit ByteTables(const SymbolRows& rows) {
    for (unsigned r = 0; r < 4; ++r)
      for (std::size_t j = 0; j < rows.n; ++j) put(r * rows.n + j, rows.row(r)[j]);
    put(4 * rows.n, rows.row(kIdle)[0]);
  }
  void put(std::size_t at, std::int16_t sample) {
    low[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample));
    high[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
  }
};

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

// Symbols of 17 to 48 samples, on CPUs with AVX2 but no AVX-512BW: two
// symbols at a time, from a table of the 25 pairs of rows, so that the work
// per symbol is halved.
//   1. The 25 pairs of rows, 2n samples each, back to back.
//   2. A block's rows (vector_indices) taken two by two: 5 * first + second
//      is the pair's entry.
//   3. Each pair is 32-byte pieces of its entry and one more piece that ends
//      where the pair ends, all inside the pair's own samples; an odd last
//      symbol is a copy of its row.
// Measured: from 9 to 15 samples the pairs, in 32- or 16-byte pieces, cost
// more than the row copies they replace (2.5-3x the copy against 2.2x, and
// 1.1x the row copies' time); at 8 and below the shuffles above are faster
// still; above 48 a symbol's own 32-byte pieces do as well, and the table
// (built per call, between long runs) costs more.
constexpr std::size_t kPairedFrom = 17, kPairedUpTo = 48;

struct PairTable {
  alignas(32) std::int16_t samples[kRowCount * kRowCount * 2 * kPairedUpTo];
  explicit PairTable(const SymbolRows& rows) {
    const std::size_t n = rows.n;
    for (unsigned first = 0; first < kRowCount; ++first)
      for (unsigned second = 0; second < kRowCount; ++second) {
        std::int16_t* entry = samples + (first * kRowCount + second) * 2 * n;
        std::memcpy(entry, rows.row(first), n * sizeof(std::int16_t));
        std::memcpy(entry + n, rows.row(second), n * sizeof(std::int16_t));
      }
  }
};

__attribute__((target("avx2"))) void paired_block(const SymbolRows& rows, const PairTable& pairs,
                                                  const std::uint8_t* indices, std::size_t block,
                                                  std::int16_t* out) {
  const std::size_t pair = 2 * rows.n;
  const std::size_t last = pair - 16;
  std::size_t i = 0;
  for (; i + 2 <= block; i += 2, out += pair) {
    const std::int16_t* from = pairs.samples + (indices[i] * kRowCount + indices[i + 1]) * pair;
    for (std::size_t k = 0; k < last; k += 16) copy32(out + k, from + k);
    copy32(out + last, from + last);
  }
  if (i < block) std::memcpy(out, rows.row(indices[i]), rows.n * sizeof(std::int16_t));
}

unsigned paired_copies(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                       unsigned flipped, std::int16_t* out) {
  const PairTable pairs(rows);
  return by_blocks<vector_indices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        paired_block(rows, pairs, indices, block, out + first * rows.n);
      });
}

// Symbols of 8 to 16 samples, on CPUs with AVX2 but no AVX-512BW: two
// symbols at a time from the same table of pairs, each pair one copy of
// exactly its 4n bytes, n known to the compiler, so that no store overlaps
// another (measured: overlapping pieces, here and in a symbol's own copy,
// cost more than the stores they save).
constexpr std::size_t kExactPairsFrom = 8, kExactPairsUpTo = 16;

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

unsigned wide_copies(const SymbolRows& rows, const std::uint8_t* symbols, std::size_t count,
                     unsigned flipped, std::int16_t* out) {
  return by_blocks<vector_indices>(
      symbols, count, flipped,
      [&](const std::uint8_t* indices, std::size_t block, std::size_t first) {
        wide_block(rows, indices, block, out + first * rows.n);
      });
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool has_avx512bw() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw");
}

bool has_avx512vbmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
}

bool has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

#endif

template <Indices kIndices, std::size_t... N>
constexpr std::array<SymbolWriter, sizeof...(N) + 1> fixed_writers(std::index_sequence<N...>) {
  return {nullptr, fixed_copies<kIndices, N + 1>...};
}

constexpr std::size_t kFixedUpTo = 16;
constexpr auto kPortableWriters =
    fixed_writers<word_indices>(std::make_index_sequence<kFixedUpTo>{});
#if defined(__SSE2__)
constexpr auto kVectorWriters =
    fixed_writers<vector_indices>(std::make_index_sequence<kFixedUpTo>{});
#endif

}  // namespace

namespace {

// The writers every CPU of the target runs, chosen by n alone.
SymbolWriter common_writer(std::size_t n) {
#if defined(__SSE2__)
  return n <= kFixedUpTo ? kVectorWriters[n] : long_copies<vector_indices>;
#else
  return n <= kFixedUpTo ? kPortableWriters[n] : long_copies<word_indices>;
#endif
}

}  // namespace

SymbolWriter symbol_writer(std::size_t n, ShapingPath path) {
  if (path == ShapingPath::kPortable)
    return n <= kFixedUpTo ? kPortableWriters[n] : long_copies<word_indices>;
  if (path == ShapingPath::kCommon) return common_writer(n);
#if defined(WAVEMOLD_X86) && defined(__SSE2__)
  static const bool ssse3 = has_ssse3(), cpu_avx512bw = has_avx512bw();
  static const bool cpu_vbmi = has_avx512vbmi();
  const bool avx512bw =
      cpu_avx512bw && (path == ShapingPath::kFastest || path == ShapingPath::kWithoutVbmi);
  const bool vbmi = cpu_vbmi && path == ShapingPath::kFastest;
  if (ssse3 && n == 1) return shuffled_planes<1>;
  if (ssse3 && n == 2) return shuffled_planes<2>;
  if (ssse3 && n == 3) return shuffled_planes<3>;
  if (vbmi && n >= kBytePlanesFrom && n <= kBytePlanesUpTo) {
    static constexpr auto kBytePlanes =
        byte_plane_writers(std::make_index_sequence<kBytePlanesUpTo - kBytePlanesFrom + 1>{});
    return kBytePlanes[n - kBytePlanesFrom];
  }
  if (avx512bw && n >= kPermutedFrom && n <= kPermutedUpTo)
    return kRowCount * n <= 32   ? permuted_planes<1, false>
           : kRowCount * n <= 64 ? permuted_planes<2, false>
           : n <= 16             ? permuted_planes<2, true>
                                 : permuted_planes<4, false>;
  if (avx512bw && n >= kMaskedFrom) return masked_copies;
  static const bool avx2 = has_avx2();
  if (avx2 && n >= kWidePlanesFrom && n <= kWidePlanesUpTo) {
    static constexpr SymbolWriter kWidePlanes[] = {wide_planes<4>, wide_planes<5>, wide_planes<6>,
                                                   wide_planes<7>};
    static_assert(std::size(kWidePlanes) == kWidePlanesUpTo - kWidePlanesFrom + 1);
    return kWidePlanes[n - kWidePlanesFrom];
  }
  if (avx2 && n >= kExactPairsFrom && n <= kExactPairsUpTo) {
    static constexpr auto kExactPairs =
        exact_pair_writers(std::make_index_sequence<kExactPairsUpTo - kExactPairsFrom + 1>{});
    return kExactPairs[n - kExactPairsFrom];
  }
  if (avx2 && n >= kPairedFrom && n <= kPairedUpTo) return paired_copies;
  if (avx2 && n > kPairedUpTo) return wide_copies;
#endif
  return common_writer(n);
}

}  // namespace wavemold
