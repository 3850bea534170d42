#include "shaping.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pulse_tables.h"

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

void shape_symbols_reference(std::span<const std::uint8_t> symbols, std::int16_t max,
                             std::int16_t min, std::int16_t sign, std::int16_t interpol_fac,
                             std::span<std::int16_t> samples) {
  validate("shape_symbols_reference", symbols.size(), interpol_fac, samples.size());
  const LevelMap map = level_map(max, min);
  const int n = interpol_fac;
  std::int16_t polarity = sign;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    std::int16_t* out = samples.data() + i * static_cast<std::size_t>(n);
    const std::uint8_t symbol = symbols[i];
    for (int j = 0; j < n; ++j) {
      const std::int32_t t = symbol == 0   ? zero_symbol_value(j, n)
                             : symbol == 1 ? one_symbol_value(j, n)
                                           : 0;
      out[j] = to_sample(t, polarity, map);
    }
    if (symbol == 1) polarity = flipped(polarity);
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

// Writes every symbol as a copy of its waveform. N is the symbol length when
// known at compile time (so each copy is a few vector moves), 0 otherwise.
template <int N>
void copy_waveforms(const SymbolWaveforms& waves, std::span<const std::uint8_t> symbols, int n,
                    std::int16_t* out) {
  const std::size_t bytes = static_cast<std::size_t>(N != 0 ? N : n) * sizeof(std::int16_t);
  unsigned polarity = 0;  // 0: sign, 1: -sign
  for (const std::uint8_t symbol : symbols) {
    const unsigned kind = symbol > 1 ? 2u : symbol;
    std::memcpy(out, waves.wave[kind][polarity], bytes);
    polarity ^= static_cast<unsigned>(symbol == 1);
    out += N != 0 ? N : n;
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
    case 2: copy_waveforms<2>(waves, symbols, n, out); break;
    case 4: copy_waveforms<4>(waves, symbols, n, out); break;
    case 8: copy_waveforms<8>(waves, symbols, n, out); break;
    case 16: copy_waveforms<16>(waves, symbols, n, out); break;
    case 32: copy_waveforms<32>(waves, symbols, n, out); break;
    default: copy_waveforms<0>(waves, symbols, n, out); break;
  }
}

}  // namespace wavemold
