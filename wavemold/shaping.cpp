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

// The table entries read by a half of m samples: entry k * 256 / m for sample
// k, worked out in steps rather than by a division per sample.
void half_entries(int m, std::uint8_t* entries) {
  int entry = 0, rest = 0;  // 256 k == entry * m + rest, 0 <= rest < m
  for (int k = 0; k < m; ++k) {
    entries[k] = static_cast<std::uint8_t>(entry);
    rest += HALF_SIN_LENGTH;
    while (rest >= m) {
      rest -= m;
      ++entry;
    }
  }
}

// Table values of the n samples of a 0 and of a 1 symbol: the first half of a
// 0 is the lobe, its second half the lobe negated; a 1 reads its second half
// from the end of its table.
void symbol_table_values(int n, std::int32_t* zero, std::int32_t* one) {
  const int first = n / 2;
  std::uint8_t entries[kMaxInterpolFac];
  half_entries(first, entries);
  for (int j = 0; j < first; ++j) {
    zero[j] = half_sin[entries[j]];
    one[j] = half_sin2[entries[j]];
  }
  half_entries(n - first, entries);
  for (int k = 0; k < n - first; ++k) {
    zero[first + k] = -half_sin[entries[k]];
    one[first + k] = half_sin2[HALF_SIN_LENGTH - 1 - entries[k]];
  }
}

}  // namespace

LevelMap level_map(std::int16_t max, std::int16_t min) {
  const int span = static_cast<int>(max) - static_cast<int>(min);
  const float scaling = static_cast<float>(span) / 4094.0f;
  const double offset = static_cast<double>(scaling) * 2047.0 + static_cast<double>(min) + 0.5;
  return {scaling, static_cast<float>(offset)};
}

namespace {

// Samples of count table values at one polarity. A plain loop over the values,
// so that the compiler can do several at once.
void convert_values(const std::int32_t* t, int count, std::int16_t polarity, LevelMap map,
                    std::int16_t* samples) {
  const double scaling = map.scaling, offset = map.dc_offset;
  for (int j = 0; j < count; ++j) {
    const std::int32_t p = t[j] * static_cast<std::int32_t>(polarity);
    const double x = static_cast<double>(p) * scaling + offset;
    // Clamp first so the conversion to an integer is defined; the bounds lie far
    // enough out that the saturation below still decides every value.
    int v = static_cast<int>(std::min(std::max(x, -40000.0), 40000.0));  // toward zero
    v -= v < 0 ? 1 : 0;
    samples[j] = static_cast<std::int16_t>(std::min(std::max(v, -32768), 32767));
  }
}

}  // namespace

std::int16_t to_sample(std::int32_t t, std::int16_t polarity, LevelMap map) {
  std::int16_t sample;
  convert_values(&t, 1, polarity, map, &sample);
  return sample;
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

// The six rows a packet's samples come from, each one symbol long:
// [kind * 2 + polarity], kind 0 and 1 the symbol values and 2 any other byte,
// polarity 0 at `sign` and 1 at its negation. Each sample is converted once.
struct SymbolWaveforms {
  std::size_t n;
  std::int16_t rows[6][kMaxInterpolFac];

  SymbolWaveforms(std::int16_t max, std::int16_t min, std::int16_t sign, int interpol_fac)
      : n(static_cast<std::size_t>(interpol_fac)) {
    const LevelMap map = level_map(max, min);
    const std::int16_t polarity[2] = {sign, flipped(sign)};
    std::int32_t zero[kMaxInterpolFac], one[kMaxInterpolFac];
    symbol_table_values(interpol_fac, zero, one);
    for (int p = 0; p < 2; ++p) {
      convert_values(zero, interpol_fac, polarity[p], map, rows[0 + p]);
      convert_values(one, interpol_fac, polarity[p], map, rows[2 + p]);
      std::fill_n(rows[4 + p], n, to_sample(0, sign, map));
    }
  }

  const std::int16_t* of(std::uint8_t symbol, unsigned polarity) const {
    return rows[2 * std::min<unsigned>(symbol, 2) + polarity];
  }
};

// A run of at least this many equal symbols is written as a repeated pattern.
constexpr std::size_t kLongRun = 32;
// A long run is copied forward in pieces of at most this many samples, so that
// the piece copied from stays in the first-level cache.
constexpr std::size_t kCopyPiece = 4096;

// Leading symbols of in[0, count) equal to in[0], compared eight at a time.
std::size_t run_length(const std::uint8_t* in, std::size_t count) {
  const std::uint8_t symbol = in[0];
  std::size_t i = 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t repeated = 0x0101010101010101ULL * symbol;
    const auto differing = [&](std::size_t at) {
      std::uint64_t word;
      std::memcpy(&word, in + at, sizeof word);
      return word ^ repeated;  // nonzero bytes where the symbols differ
    };
    for (; i + 32 <= count; i += 32) {
      if ((differing(i) | differing(i + 8) | differing(i + 16) | differing(i + 24)) != 0) break;
    }
    for (; i + 8 <= count; i += 8) {
      if (const std::uint64_t d = differing(i); d != 0)
        return i + static_cast<std::size_t>(std::countr_zero(d) / 8);
    }
  }
  while (i < count && in[i] == symbol) ++i;
  return i;
}

// Copies count samples; up to 16 of them as two overlapping fixed-size copies
// that compile inline, since a symbol at a small interpol_fac is only a few bytes.
inline void copy_samples(std::int16_t* to, const std::int16_t* from, std::size_t count) {
  const auto ends = [&](auto piece) {
    constexpr std::size_t k = sizeof piece / sizeof(std::int16_t);
    auto last = piece;
    std::memcpy(&piece, from, sizeof piece);
    std::memcpy(&last, from + count - k, sizeof last);
    std::memcpy(to, &piece, sizeof piece);
    std::memcpy(to + count - k, &last, sizeof last);
  };
  struct Sixteen {
    std::uint64_t low, high;
  };
  if (count > 16) {
    std::memcpy(to, from, count * sizeof(std::int16_t));
  } else if (count >= 8) {
    ends(Sixteen{});
  } else if (count >= 4) {
    ends(std::uint64_t{});
  } else if (count >= 2) {
    ends(std::uint32_t{});
  } else if (count == 1) {
    *to = *from;
  }
}

// Fills out[have, total) by repeating out[0, have), which holds whole periods of
// the pattern: doubling copies at first, then pieces from the start.
void repeat_forward(std::int16_t* out, std::size_t have, std::size_t total) {
  const std::size_t piece_limit = std::max(have, kCopyPiece / have * have);
  while (have < total) {
    const std::size_t piece = std::min({have, piece_limit, total - have});
    copy_samples(out + have, out, piece);
    have += piece;
  }
}

// Writes a run of `count` (at least 4) equal symbols; returns the polarity after it.
// A run of 1s repeats every two symbols, since the polarity alternates; any other
// run repeats every symbol.
unsigned write_run(const SymbolWaveforms& waves, std::uint8_t symbol, std::size_t count,
                   unsigned polarity, std::int16_t* out) {
  const unsigned flips = symbol == 1 ? 1 : 0;
  constexpr std::size_t kWritten = 4;  // two periods of the pattern
  for (std::size_t i = 0; i < kWritten; ++i, polarity ^= flips)
    copy_samples(out + i * waves.n, waves.of(symbol, polarity), waves.n);
  repeat_forward(out, kWritten * waves.n, count * waves.n);
  return polarity ^ (flips & static_cast<unsigned>((count - kWritten) % 2));
}

}  // namespace

void shape_symbols(std::span<const std::uint8_t> symbols, std::int16_t max, std::int16_t min,
                   std::int16_t sign, std::int16_t interpol_fac, std::span<std::int16_t> samples) {
  validate("shape_symbols", symbols.size(), interpol_fac, samples.size());
  if (interpol_fac == 0 || symbols.empty()) return;

  // 1. The six symbol waveforms of this packet, each sample converted once.
  // 2. Runs of equal symbols (a frame's preamble, a zero packet) as a pattern
  //    written twice and then copied forward from itself.
  // 3. Every other symbol copied from its waveform, the polarity flipping after each 1.
  const SymbolWaveforms waves(max, min, sign, interpol_fac);
  const std::uint8_t* in = symbols.data();
  const std::size_t count = symbols.size();
  const std::size_t n = waves.n;
  unsigned polarity = 0;
  for (std::size_t i = 0; i < count;) {
    if (count - i >= kLongRun && run_length(in + i, kLongRun) == kLongRun) {
      const std::size_t run = run_length(in + i, count - i);
      polarity = write_run(waves, in[i], run, polarity, samples.data() + i * n);
      i += run;
      continue;
    }
    for (const std::size_t end = std::min(count, i + kLongRun); i < end; ++i) {
      copy_samples(samples.data() + i * n, waves.of(in[i], polarity), n);
      polarity ^= static_cast<unsigned>(in[i] == 1);
    }
  }
}

}  // namespace wavemold
