#include "wavemold/row_indices.h"

#include <bit>
#include <cstring>

namespace wavemold {

namespace {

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

}  // namespace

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
    const unsigned before = polarities<16>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(symbols, one))), flipped);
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
    const std::uint32_t before = polarities<32>(
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(symbols, one))), flipped);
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

}  // namespace wavemold
