#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The pulse shaper's kernel: symbols (one bit per byte) in, signed 16-bit
// samples out, interpol_fac samples per symbol. No CORBA, no allocation, no I/O.
//
// A 0 symbol is a positive half-sine lobe followed by its negative mirror; a 1
// symbol is a pulse of the current polarity, which flips after every 1. Any
// other byte gives the idle level (the level of a table value of 0) and leaves
// the polarity alone. The polarity starts at `sign` in every packet.
//
// Table values run from -2047 to +2047 and are mapped linearly onto min..max:
//   scaling   = (max - min) / 4094                 as a 32-bit float
//   DC_offset = scaling * 2047 + min + 0.5         in double, rounded once to float
//   x = table value * polarity * scaling + DC_offset, in double
// and x becomes a sample by truncation toward zero, minus 1 for negative
// results, saturated to -32768..32767.
namespace wavemold {

// Largest supported interpol_fac: a 5060-symbol frame then still fits the ORB's
// message limit many times over, and each half of a symbol reads every table
// entry at least once up to 512 samples.
constexpr int kMaxInterpolFac = 1024;

// Samples for `symbols` symbols at interpol_fac, without overflow.
constexpr std::uint64_t shaped_length(std::uint64_t symbols, int interpol_fac) {
  return interpol_fac <= 0 ? 0 : symbols * static_cast<std::uint64_t>(interpol_fac);
}

// Shapes symbols into samples.
//   max, min      levels of the signed table values +2047 and -2047, any shorts
//   sign          polarity at the first symbol, any short (|sign| > 1 scales the pulse)
//   interpol_fac  samples per symbol, 0 to kMaxInterpolFac (0 gives no samples)
//   samples       exactly shaped_length(symbols.size(), interpol_fac) slots
// Sample k of a half of n samples reads table entry k * 256 / n; the first half
// of a symbol has interpol_fac / 2 samples, the second the rest.
// Throws std::invalid_argument when interpol_fac or the output size is wrong.
void shape_symbols(std::span<const std::uint8_t> symbols, std::int16_t max, std::int16_t min,
                   std::int16_t sign, std::int16_t interpol_fac, std::span<std::int16_t> samples);

// Which code writes the samples: the fastest this CPU runs (chosen at run
// time); the fastest it runs with AVX-512BW but without AVX-512 VBMI (what
// Skylake and Cascade Lake servers get); the fastest without AVX-512 (a CPU
// with AVX2 or SSSE3 but no AVX-512BW, as in many laptops); the SIMD every
// CPU of the target has (SSE2 on x86, as in the i386 build; elsewhere the
// plain C++); or the plain C++ that every target runs. All give the same samples.
enum class ShapingPath { kFastest, kWithoutVbmi, kWithoutAvx512, kCommon, kPortable };
void shape_symbols(std::span<const std::uint8_t> symbols, std::int16_t max, std::int16_t min,
                   std::int16_t sign, std::int16_t interpol_fac, std::span<std::int16_t> samples,
                   ShapingPath path);

// The same result, computed sample by sample straight from the definition: the
// yardstick for shape_symbols in tests and benchmarks.
void shape_symbols_reference(std::span<const std::uint8_t> symbols, std::int16_t max,
                             std::int16_t min, std::int16_t sign, std::int16_t interpol_fac,
                             std::span<std::int16_t> samples);

// The linear map from signed table values to levels, fixed per packet.
struct LevelMap {
  float scaling;
  float dc_offset;
};

LevelMap level_map(std::int16_t max, std::int16_t min);

// One sample: table value t at the given polarity through the level map.
std::int16_t to_sample(std::int32_t t, std::int16_t polarity, LevelMap map);

}  // namespace wavemold
