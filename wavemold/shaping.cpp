#include "wavemold/shaping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "wavemold/pulse_tables.h"

namespace wavemold {

namespace {

void validate(const char* function, std::size_t symbols, int interpol_fac, std::size_t samples) {
  if (interpol_fac < 0 || interpol_fac > kMaxInterpolFac) {
    throw std::invalid_argument(std::string(function) + ": interpol_fac " +
                                std::to_string(interpol_fac) + " is outside 0.." +
                                std::to_string(kMaxInterpolFac));
  }
  if (samples != shaped_length(symbols, interpol_fac)) {
    throw std::invalid_argument(std::string(function) + ": " + std::to_string(samples) +
                                " output samples for " + std::to_string(symbols) +
                                " symbols at interpol_fac " + std::to_string(interpol_fac));
  }
}

std::int16_t flipped(std::int16_t polarity) { return static_cast<std::int16_t>(-polarity); }

// Table value of sample j of a symbol of n samples (0 < n), for a 0 or 1 symbol.
std::int32_t zero_symbol_value(int j, int n) {
  const int first = n / 2;
  if (j < first) return half_sin[j * HALF_SIN_LENGTH / first];
  const int k = j - first;
  return -half_sin[k * HALF_SIN_LENGTH / (n - first)];
}

std::int32_t one_symbol_value(int j, int n) {
  const int first = n / 2;
  if (j < first) return half_sin2[j * HALF_SIN_LENGTH / first];
  const int k = j - first;
  return half_sin2[HALF_SIN_LENGTH - 1 - k * HALF_SIN_LENGTH / (n - first)];
}

}  // namespace

LevelMap level_map(std::int16_t max, std::int16_t min) {
  const int span = static_cast<int>(max) - static_cast<int>(min);
  const float scaling = static_cast<float>(span) / 4094.0f;
  const double offset = static_cast<double>(scaling) * 2047.0 + static_cast<double>(min) + 0.5;
  return {scaling, static_cast<float>(offset)};
}

std::int16_t to_sample(std::int32_t t, std::int16_t polarity, LevelMap map) {
  const std::int32_t p = t * static_cast<std::int32_t>(polarity);
  const double x = static_cast<double>(p) * static_cast<double>(map.scaling) +
                   static_cast<double>(map.dc_offset);
  // Clamp first so the conversion to an integer is defined; the bounds lie far
  // enough out that the saturation below still decides every value.
  const double bounded = std::clamp(x, -40000.0, 40000.0);
  long v = static_cast<long>(bounded);  // truncation toward zero
  if (v < 0) v -= 1;
  return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
}

namespace {

// The reference works every sample out from the definition alone. It shares
// nothing with the fast step but the two tables, so that comparing the two
// checks the arithmetic as well as the caching and the copying.

// Table value of sample j of a symbol of n samples. Sample k of a half of m
// samples reads entry k * 256 / m; a 1 reads its second half backwards.
std::int32_t defined_table_value(std::uint8_t symbol, int j, int n) {
  const int first_half = n / 2;
  const bool in_first_half = j < first_half;
  const int k = in_first_half ? j : j - first_half;
  const int entry = k * HALF_SIN_LENGTH / (in_first_half ? first_half : n - first_half);
  if (symbol == 0) return in_first_half ? half_sin[entry] : -half_sin[entry];
  if (symbol == 1) return in_first_half ? half_sin2[entry] : half_sin2[HALF_SIN_LENGTH - 1 - entry];
  return 0;  // any other byte: the level of a table value of 0
}

// x = p * scaling + DC_offset in double; truncated toward zero, one lower when
// negative, then saturated. Done on the double, so no conversion can overflow.
std::int16_t defined_sample(std::int32_t p, float scaling, float dc_offset) {
  const double x =
      static_cast<double>(p) * static_cast<double>(scaling) + static_cast<double>(dc_offset);
  double v = std::trunc(x);
  if (v < 0) v -= 1;
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);
}

}  // namespace

void shape_symbols_reference(std::span<const std::uint8_t> symbols, std::int16_t max,
                             std::int16_t min, std::int16_t sign, std::int16_t interpol_fac,
                             std::span<std::int16_t> samples) {
  const int n = interpol_fac;
  if (n < 0 || n > kMaxInterpolFac)
    throw std::invalid_argument("shape_symbols_reference: interpol_fac " + std::to_string(n) +
                                " is outside 0.." + std::to_string(kMaxInterpolFac));
  if (samples.size() != symbols.size() * static_cast<std::size_t>(n))
    throw std::invalid_argument("shape_symbols_reference: " + std::to_string(samples.size()) +
                                " output samples for " + std::to_string(symbols.size()) +
                                " symbols at interpol_fac " + std::to_string(n));
  // The integer difference divided by 4094, rounded once to float; DC_offset
  // formed in double and rounded once to float.
  const float scaling = static_cast<float>(
      static_cast<double>(static_cast<int>(max) - static_cast<int>(min)) / 4094.0);
  const float dc_offset =
      static_cast<float>(static_cast<double>(scaling) * 2047.0 + static_cast<double>(min) + 0.5);
  std::int16_t polarity = sign;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    for (int j = 0; j < n; ++j) {
      const std::int32_t t = defined_table_value(symbols[i], j, n);
      samples[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)] =
          defined_sample(t * static_cast<std::int32_t>(polarity), scaling, dc_offset);
    }
    if (symbols[i] == 1) polarity = static_cast<std::int16_t>(-static_cast<std::int32_t>(polarity));
  }
}

namespace {

// The five waveforms a packet can hold: each symbol's output depends only on
// its value and the polarity, which is either `sign` or its negation.
struct SymbolWaveforms {
  // [kind][polarity]: kind 0 and 1 are the symbol values, kind 2 any other byte.
  const std::int16_t* wave[3][2];
  std::int16_t storage[5][kMaxInterpolFac];

  SymbolWaveforms(std::int16_t max, std::int16_t min, std::int16_t sign, int n) {
    const LevelMap map = level_map(max, min);
    const std::int16_t polarity[2] = {sign, flipped(sign)};
    for (int p = 0; p < 2; ++p) {
      for (int j = 0; j < n; ++j) {
        storage[p][j] = to_sample(zero_symbol_value(j, n), polarity[p], map);
        storage[2 + p][j] = to_sample(one_symbol_value(j, n), polarity[p], map);
      }
      wave[0][p] = storage[p];
      wave[1][p] = storage[2 + p];
    }
    std::fill_n(storage[4], n, to_sample(0, sign, map));
    wave[2][0] = wave[2][1] = storage[4];
  }
};

// Symbol byte -> waveform kind: 0 and 1 are themselves, any other byte idles.
constexpr std::array<std::uint8_t, 256> kKindOfByte = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int b = 0; b < 256; ++b) kinds[b] = static_cast<std::uint8_t>(b > 1 ? 2 : b);
  return kinds;
}();

// Writes every symbol as a copy of its waveform; n samples each.
void copy_waveforms(const SymbolWaveforms& waves, std::span<const std::uint8_t> symbols, int n,
                    std::int16_t* out) {
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(std::int16_t);
  unsigned polarity = 0;  // 0: sign, 1: -sign
  for (const std::uint8_t symbol : symbols) {
    const unsigned kind = kKindOfByte[symbol];
    std::memcpy(out, waves.wave[kind][polarity], bytes);
    polarity ^= static_cast<unsigned>(kind == 1);
    out += n;
  }
}

// Short symbols go two at a time: the waveform of every pair of kinds at both
// starting polarities (18 waveforms of 2N samples), so each step is one larger
// copy and half the bookkeeping.
template <int N>
struct PairWaveforms {
  std::int16_t wave[2][9][2 * N];  // [starting polarity][kind0 * 3 + kind1]
  std::uint8_t flips[9];           // polarity change over the pair

  explicit PairWaveforms(const SymbolWaveforms& single) {
    for (int k0 = 0; k0 < 3; ++k0) {
      for (int k1 = 0; k1 < 3; ++k1) {
        const int pair = k0 * 3 + k1;
        flips[pair] = static_cast<std::uint8_t>((k0 == 1) ^ (k1 == 1));
        for (int p = 0; p < 2; ++p) {
          std::memcpy(wave[p][pair], single.wave[k0][p], N * sizeof(std::int16_t));
          std::memcpy(wave[p][pair] + N, single.wave[k1][p ^ (k0 == 1)], N * sizeof(std::int16_t));
        }
      }
    }
  }
};

// Two symbol bytes, read as one 16-bit word -> index of their pair of kinds.
constexpr std::array<std::uint8_t, 65536> kPairOfBytes = [] {
  std::array<std::uint8_t, 65536> pairs{};
  constexpr bool little = std::endian::native == std::endian::little;
  for (unsigned word = 0; word < 65536; ++word) {
    const unsigned first = little ? word & 0xFF : word >> 8;
    const unsigned second = little ? word >> 8 : word & 0xFF;
    pairs[word] =
        static_cast<std::uint8_t>((first > 1 ? 2 : first) * 3 + (second > 1 ? 2 : second));
  }
  return pairs;
}();

template <int N>
void copy_waveform_pairs(const SymbolWaveforms& single, std::span<const std::uint8_t> symbols,
                         std::int16_t* out) {
  const PairWaveforms<N> pairs(single);
  unsigned polarity = 0;
  const std::uint8_t* in = symbols.data();
  const std::size_t pair_count = symbols.size() / 2;
#pragma GCC unroll 4
  for (std::size_t i = 0; i < pair_count; ++i, in += 2, out += 2 * N) {
    std::uint16_t word;
    std::memcpy(&word, in, sizeof word);
    const unsigned pair = kPairOfBytes[word];
    std::memcpy(out, pairs.wave[polarity][pair], 2 * N * sizeof(std::int16_t));
    polarity ^= pairs.flips[pair];
  }
  if (symbols.size() % 2 != 0) {
    std::memcpy(out, single.wave[kKindOfByte[*in]][polarity], N * sizeof(std::int16_t));
  }
}

}  // namespace

void shape_symbols(std::span<const std::uint8_t> symbols, std::int16_t max, std::int16_t min,
                   std::int16_t sign, std::int16_t interpol_fac, std::span<std::int16_t> samples) {
  validate("shape_symbols", symbols.size(), interpol_fac, samples.size());
  const int n = interpol_fac;
  if (n == 0 || symbols.empty()) return;

  // 1. The few distinct symbol waveforms of this packet, each sample converted once.
  // 2. Every symbol copied from its waveform, the polarity flipping after each 1.
  const SymbolWaveforms waves(max, min, sign, n);
  std::int16_t* out = samples.data();
  switch (n) {
    case 2:
      copy_waveform_pairs<2>(waves, symbols, out);
      break;
    case 4:
      copy_waveform_pairs<4>(waves, symbols, out);
      break;
    case 8:
      copy_waveform_pairs<8>(waves, symbols, out);
      break;
    case 16:
      copy_waveform_pairs<16>(waves, symbols, out);
      break;
    default:
      copy_waveforms(waves, symbols, n, out);
      break;
  }
}

}  // namespace wavemold
