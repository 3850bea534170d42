// The shaping kernel against hand-worked sample vectors, and the fast kernel
// against the per-sample reference.
#include "wavemold/shaping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;
using Symbols = std::vector<std::uint8_t>;

struct ShapingCase {
  const char* name;
  Symbols symbols;
  std::int16_t max, min, sign, interpol_fac;
  Samples expected;
};

Samples shape(void (*kernel)(std::span<const std::uint8_t>, std::int16_t, std::int16_t,
                             std::int16_t, std::int16_t, std::span<std::int16_t>),
              const Symbols& symbols, std::int16_t max, std::int16_t min, std::int16_t sign,
              std::int16_t interpol_fac) {
  Samples out(wavemold::shaped_length(symbols.size(), interpol_fac), -12345);
  kernel(symbols, max, min, sign, interpol_fac, out);
  return out;
}

const Samples kZeroAtFullScale = {0, 1443, 2034, 1426, 0, -1443, -2034, -1426};
const Samples kOneAtFullScale = {25, 1465, 2047, 1657, 1492, 1662, 2047, 1447};

Samples join(std::initializer_list<Samples> parts) {
  Samples all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Samples negated(const Samples& samples) {
  Samples out;
  for (auto s : samples) out.push_back(static_cast<std::int16_t>(-s));
  return out;
}

const std::vector<ShapingCase> kCases = {
    {"worked example, levels 100/-100", {0, 1, 1}, 100, -100, 1, 8, {0,   70,  99,   70,   0,
                                                                     -70, -99, -70,  1,    72,
                                                                     100, 81,  73,   81,   100,
                                                                     71,  0,   -72,  -100, -81,
                                                                     -73, -81, -100, -71}},
    {"worked example, full scale",
     {0, 1, 1},
     2047,
     -2047,
     1,
     8,
     join({kZeroAtFullScale, kOneAtFullScale, negated(kOneAtFullScale)})},
    {"0 after a 1 is mirrored",
     {1, 0},
     2047,
     -2047,
     1,
     8,
     join({kOneAtFullScale, negated(kZeroAtFullScale)})},
    {"byte 2 gives the idle level and keeps the polarity",
     {0, 2, 1},
     2047,
     -2047,
     1,
     8,
     join({kZeroAtFullScale, Samples(8, 0), kOneAtFullScale})},
    {"bytes 7 and 255 idle at a raised level",
     {7, 255, 1},
     4094,
     0,
     1,
     8,
     join({Samples(16, 2047), {2072, 3512, 4094, 3704, 3539, 3709, 4094, 3494}})},
    {"sign -1 starts negative", {1}, 2047, -2047, -1, 8, negated(kOneAtFullScale)},
    {"sign 0 gives the DC offset only", {0, 1}, 2047, -2047, 0, 8, Samples(16, 0)},
    {"max equal to min, positive", {0, 1}, 5, 5, 1, 8, Samples(16, 5)},
    {"max equal to min, negative", {0, 1}, -5, -5, 1, 8, Samples(16, -5)},
    {"inverted levels", {0}, -2047, 2047, 1, 8, negated(kZeroAtFullScale)},
    {"levels 4094/0",
     {0, 1},
     4094,
     0,
     1,
     8,
     {2047, 3490, 4081, 3473, 2047, 604, 13, 621, 2072, 3512, 4094, 3704, 3539, 3709, 4094, 3494}},
    {"levels 1/-1", {1, 1}, 1, -1, 1, 8, join({{0, 1, 1, 1, 1, 1, 1, 1}, Samples(8, 0)})},
    {"levels -1/-3", {0, 1}, -1, -3, 1, 8, {-2, 0, 0, 0, -2, -3, -3, -3, -2, 0, 0, 0, 0, 0, 0, 0}},
    {"sign 20 saturates instead of wrapping",
     {1, 1},
     2047,
     -2047,
     20,
     8,
     {500, 29300, 32767, 32767, 29840, 32767, 32767, 28940, -500, -29300, -32768, -32768, -29840,
      -32768, -32768, -28940}},
    {"empty packet", {}, 2047, -2047, 1, 8, {}},
    {"interpol_fac 0 gives no samples", {0, 1, 1}, 2047, -2047, 1, 0, {}},
    {"interpol_fac 1: second halves only", {0, 1}, 2047, -2047, 1, 1, {0, 1492}},
    {"interpol_fac 3: halves of 1 and 2", {0, 1}, 2047, -2047, 1, 3, {0, 0, -2034, 25, 1492, 2047}},
    {"interpol_fac 4: stride 128",
     {0, 1},
     2047,
     -2047,
     1,
     4,
     {0, 2034, 0, -2034, 25, 2047, 1492, 2047}},
};

TEST(Shaping, HandWorkedVectors) {
  for (const auto& c : kCases) {
    EXPECT_EQ(shape(wavemold::shape_symbols, c.symbols, c.max, c.min, c.sign, c.interpol_fac),
              c.expected)
        << "fast kernel, case: " << c.name;
    EXPECT_EQ(
        shape(wavemold::shape_symbols_reference, c.symbols, c.max, c.min, c.sign, c.interpol_fac),
        c.expected)
        << "reference, case: " << c.name;
  }
}

TEST(Shaping, FullRangePeaks) {
  const Samples out = shape(wavemold::shape_symbols, {1, 1}, 32767, -32768, 1, 8);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[6], 32767);
  EXPECT_EQ(out[8 + 2], -32768);
  EXPECT_EQ(out[8 + 6], -32768);
  const wavemold::LevelMap map = wavemold::level_map(32767, -32768);
  EXPECT_FLOAT_EQ(map.scaling, 16.007572f);
  EXPECT_NEAR(map.dc_offset, 0.00024033, 1e-8);
}

TEST(Shaping, PolarityRestartsEveryPacket) {
  const Samples first = shape(wavemold::shape_symbols, {1}, 2047, -2047, 1, 8);
  const Samples second = shape(wavemold::shape_symbols, {1}, 2047, -2047, 1, 8);
  EXPECT_EQ(first, kOneAtFullScale);
  EXPECT_EQ(second, kOneAtFullScale);
}

TEST(Shaping, PacketsBeyond65535SymbolsAreShapedWhole) {
  Symbols symbols(70000);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    symbols[i] = static_cast<std::uint8_t>(i % 4 == 1);  // 17500 ones before the last
  const Samples out = shape(wavemold::shape_symbols, symbols, 2047, -2047, 1, 8);
  ASSERT_EQ(out.size(), 560000u);
  EXPECT_EQ(out, shape(wavemold::shape_symbols_reference, symbols, 2047, -2047, 1, 8));
  EXPECT_EQ(Samples(out.end() - 8, out.end()), kZeroAtFullScale)
      << "last symbol (index 69999) is a 0";
}

TEST(Shaping, RefusesUnsupportedSettings) {
  Samples out(8);
  const Symbols one = {1};
  EXPECT_THROW(wavemold::shape_symbols(one, 1, -1, 1, -8, out), std::invalid_argument);
  EXPECT_THROW(wavemold::shape_symbols(one, 1, -1, 1, wavemold::kMaxInterpolFac + 1, out),
               std::invalid_argument);
  EXPECT_THROW(wavemold::shape_symbols(one, 1, -1, 1, 4, out), std::invalid_argument)
      << "output span of the wrong size";
}

TEST(Shaping, FastKernelEqualsReference) {
  std::mt19937 random(20261221);
  const std::int16_t extremes[] = {-32768, -32767, -2047, -1, 0, 1, 2047, 32766, 32767};
  auto any_short = [&] {
    if (random() % 4 == 0) return extremes[random() % std::size(extremes)];
    return static_cast<std::int16_t>(random());
  };
  const std::int16_t factors[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 32, 64, 255, 1024};
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int16_t max = any_short(), min = any_short();
    const std::int16_t sign =
        random() % 3 == 0 ? any_short() : static_cast<std::int16_t>(random() % 5) - 2;
    const std::int16_t interpol_fac = factors[random() % std::size(factors)];
    Symbols symbols(random() % 200);
    for (auto& s : symbols)
      s = random() % 8 == 0 ? static_cast<std::uint8_t>(random()) : random() % 2;
    ASSERT_EQ(shape(wavemold::shape_symbols, symbols, max, min, sign, interpol_fac),
              shape(wavemold::shape_symbols_reference, symbols, max, min, sign, interpol_fac))
        << "max " << max << " min " << min << " sign " << sign << " interpol_fac " << interpol_fac
        << " symbols " << symbols.size();
  }
}

}  // namespace
