#include "wavemold/shaping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "wavemold/pulse_tables.h"
#include "wavemold/symbol_rows.h"
#include "wavemold/symbol_writers.h"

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

// The five rows of a packet, each sample converted once.
void fill_rows(SymbolRows& rows, std::int16_t max, std::int16_t min, std::int16_t sign,
               int interpol_fac) {
  const std::size_t n = static_cast<std::size_t>(interpol_fac);
  rows.n = n;
  const LevelMap map = level_map(max, min);
  std::int32_t zero[kMaxInterpolFac], one[kMaxInterpolFac];
  symbol_table_values(interpol_fac, zero, one);
  const auto row = [&](unsigned which) { return rows.samples + which * n; };
  convert_values(zero, interpol_fac, sign, map, row(kZeroAtSign));
  convert_values(zero, interpol_fac, flipped(sign), map, row(kZeroFlipped));
  convert_values(one, interpol_fac, sign, map, row(kOneAtSign));
  convert_values(one, interpol_fac, flipped(sign), map, row(kOneFlipped));
  std::fill_n(row(kIdle), n, to_sample(0, sign, map));
}

// A run of equal symbols is written as a repeated pattern when it is at least
// this many symbols and this many samples long: below that, setting up the
// copies costs more than the row copies they replace.
constexpr std::size_t kLongRun = 32;
constexpr std::size_t kLongRunSamples = 2048;
// A long run is copied forward in pieces of at most this many samples, so that
// the piece copied from stays in the first-level cache.
constexpr std::size_t kCopyPiece = 4096;

// Leading symbols of in[0, count) equal to in[0]: 32 at a time while all are
// equal (a zero packet or a preamble is one long run, and the scan is then
// most of the step's time at 1 sample per symbol), then eight at a time to
// find the first that differs.
std::size_t run_length(const std::uint8_t* in, std::size_t count) {
  const std::uint8_t symbol = in[0];
  std::size_t i = 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t repeated = 0x0101010101010101ULL * symbol;
    for (; i + 32 <= count; i += 32) {
      std::uint64_t words[4];
      std::memcpy(words, in + i, sizeof words);
      if (((words[0] ^ repeated) | (words[1] ^ repeated) | (words[2] ^ repeated) |
           (words[3] ^ repeated)) != 0)
        break;
    }
    for (; i + 8 <= count; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, in + i, sizeof word);
      if (const std::uint64_t differing = word ^ repeated; differing != 0)
        return i + static_cast<std::size_t>(std::countr_zero(differing) / 8);
    }
  }
  while (i < count && in[i] == symbol) ++i;
  return i;
}

// Sixteen symbols in[0..15] all equal, as two words.
bool uniform16(const std::uint8_t* in) {
  std::uint64_t words[2];
  std::memcpy(words, in, sizeof words);
  return words[0] == words[1] && words[0] == 0x0101010101010101ULL * in[0];
}

struct Run {
  std::size_t start, end;
};

// The first run of at least long_run (32 or more) equal symbols in
// [from, count), or {count, count}. Such a run covers `need` = (long_run -
// 15) / 16 or more whole 16-symbol steps from `from` in a row, one of them at
// a multiple of `need` steps: only those steps are looked at until one is
// uniform, and only then is a run measured.
Run next_long_run(const std::uint8_t* in, std::size_t from, std::size_t count,
                  std::size_t long_run) {
  const std::size_t stride = (long_run - 15) / 16 * 16;
  for (std::size_t at = from; at + 16 <= count; at += stride) {
    if (!uniform16(in + at)) continue;
    std::size_t start = at;
    while (start > from && in[start - 1] == in[at]) --start;
    const std::size_t end = at + run_length(in + at, count - at);
    if (end - start >= long_run) return {start, end};
    at = from + (end - from + stride - 1) / stride * stride -
         stride;  // next look at or past the end
  }
  return {count, count};
}

// Fills out[have, total) by repeating out[0, have), which holds whole periods of
// the pattern: doubling copies at first, then pieces from the start.
void repeat_forward(std::int16_t* out, std::size_t have, std::size_t total) {
  const std::size_t piece_limit = std::max(have, kCopyPiece / have * have);
  while (have < total) {
    const std::size_t piece = std::min({have, piece_limit, total - have});
    std::memcpy(out + have, out, piece * sizeof(std::int16_t));
    have += piece;
  }
}

// Writes a run of `count` (at least 4) equal symbols; returns the polarity after it.
// A run of 1s repeats every two symbols, since the polarity alternates; any other
// run repeats every symbol.
unsigned write_run(const SymbolRows& rows, std::uint8_t symbol, std::size_t count,
                   unsigned polarity, std::int16_t* out) {
  const unsigned flips = symbol == 1 ? 1 : 0;
  constexpr std::size_t kWritten = 4;  // two periods of the pattern
  for (std::size_t i = 0; i < kWritten; ++i, polarity ^= flips) {
    const unsigned row = symbol > 1 ? unsigned{kIdle} : 2u * symbol + polarity;
    std::memcpy(out + i * rows.n, rows.row(row), rows.n * sizeof(std::int16_t));
  }
  repeat_forward(out, kWritten * rows.n, count * rows.n);
  return polarity ^ (flips & static_cast<unsigned>((count - kWritten) % 2));
}

}  // namespace

void shape_symbols(std::span<const std::uint8_t> symbols, std::int16_t max, std::int16_t min,
                   std::int16_t sign, std::int16_t interpol_fac, std::span<std::int16_t> samples,
                   ShapingPath path) {
  validate("shape_symbols", symbols.size(), interpol_fac, samples.size());
  if (interpol_fac == 0 || symbols.empty()) return;

  // 1. The five symbol rows of this packet (a 0 and a 1 at either polarity,
  //    the idle level), each sample converted once.
  // 2. Long runs of equal symbols (a frame's preamble, a zero packet) as a
  //    pattern written twice and then copied forward from itself.
  // 3. Between them, each symbol a copy of its row, its row found from its
  //    byte and the polarity, a running XOR of the 1s before it, so that no
  //    symbol waits on a branch; the writer is chosen for this interpol_fac
  //    and this CPU (symbol_writers.cpp: shuffles and permutes that build
  //    whole vectors of samples for small factors, row copies above).
  SymbolRows rows;
  fill_rows(rows, max, min, sign, interpol_fac);
  const SymbolWriter write = symbol_writer(rows.n, path);
  const std::uint8_t* in = symbols.data();
  const std::size_t count = symbols.size(), n = rows.n;
  const std::size_t long_run = std::max(kLongRun, kLongRunSamples / n);
  unsigned polarity = 0;
  for (std::size_t i = 0; i < count;) {
    const Run run = next_long_run(in, i, count, long_run);
    if (run.start > i) polarity = write(rows, in + i, run.start - i, polarity, &samples[i * n]);
    if (run.start < count)
      polarity =
          write_run(rows, in[run.start], run.end - run.start, polarity, &samples[run.start * n]);
    i = run.end;
  }
}

void shape_symbols(std::span<const std::uint8_t> symbols, std::int16_t max, std::int16_t min,
                   std::int16_t sign, std::int16_t interpol_fac, std::span<std::int16_t> samples) {
  shape_symbols(symbols, max, min, sign, interpol_fac, samples, ShapingPath::kFastest);
}

}  // namespace wavemold
