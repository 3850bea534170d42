// The shaping kernel against the hand-worked vectors of tests/data, against
// properties of the signal that need no kernel code to state, and the fast
// kernel against the per-sample reference.
#include "wavemold/shaping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/shaping_vectors.h"

namespace {

using Samples = std::vector<std::int16_t>;
using Symbols = std::vector<std::uint8_t>;
using Kernel = void (*)(std::span<const std::uint8_t>, std::int16_t, std::int16_t, std::int16_t,
                        std::int16_t, std::span<std::int16_t>);

// Pairs a kernel with the label that failure messages print. Both kernels share one signature, so
// a test can loop over them and hold them to the same expectation.
struct NamedKernel {
  const char* name;
  Kernel kernel;
};
// Tests that loop over this table hold the two kernels to the same expectations. The Kernel type
// of the field picks the six-argument shape_symbols, not the overload that also takes a
// ShapingPath.
const NamedKernel kKernels[] = {{"fast kernel", wavemold::shape_symbols},
                                {"reference", wavemold::shape_symbols_reference}};

// Runs one kernel on a buffer of the length shaped_length gives, because a kernel refuses an
// output span of another size with invalid_argument.
Samples shape(Kernel kernel, const Symbols& symbols, std::int16_t max, std::int16_t min,
              std::int16_t sign, std::int16_t interpol_fac) {
  // The fill value makes a sample the kernel failed to write show up as -12345, where a zeroed
  // buffer could pass for a real 0.
  Samples out(wavemold::shaped_length(symbols.size(), interpol_fac), -12345);
  kernel(symbols, max, min, sign, interpol_fac, out);
  return out;
}

const std::vector<testing_support::ShapingVector>& vectors() {
  // The vector file is read on the first call and kept until the program ends, so later calls
  // return the same list without touching the disk.
  static const auto all =
      testing_support::read_shaping_vectors(testing_support::shaping_vectors_file());
  return all;
}

const Samples& full_scale(const char* which) {
  return testing_support::vector_named(vectors(), which).samples;
}

Samples negated(const Samples& samples) {
  Samples out;
  // The minus works in int, and the cast brings the result back to 16 bits. -32768 has no 16-bit
  // negation and would come back as itself, so callers must keep to samples above it.
  for (auto s : samples) out.push_back(static_cast<std::int16_t>(-s));
  return out;
}

// Samples first..first+count of one symbol's block.
Samples part(const Samples& samples, std::size_t first, std::size_t count) {
  // There is no bounds check: first + count must not pass samples.size(). For symbol i the callers
  // pass i * rate and rate.
  return Samples(samples.begin() + static_cast<long>(first),
                 samples.begin() + static_cast<long>(first + count));
}

TEST(Shaping, HandWorkedVectors) {
  // With an empty list the loops below would run no comparison and the test would pass, so an
  // unread or empty vector file has to fail here.
  ASSERT_FALSE(vectors().empty());
  for (const auto& v : vectors()) {
    for (const auto& [kernel_name, kernel] : kKernels) {
      EXPECT_EQ(shape(kernel, v.bits, v.max, v.min, v.sign, v.interpol_fac), v.samples)
          << kernel_name << ", case \"" << v.name << "\" (line " << v.line << ")";
    }
  }
}

TEST(Shaping, VectorsCoverTheSpecialisedAndTheGeneralRates) {
  // HandWorkedVectors checks whatever the file holds, so a rate that dropped out of the file would
  // go unnoticed there. This list is what keeps those rates present.
  for (const int rate : {0, 1, 2, 3, 4, 8, 16}) {
    EXPECT_TRUE(std::any_of(vectors().begin(), vectors().end(),
                            [&](const auto& v) { return v.interpol_fac == rate; }))
        << "no hand-worked vector at interpol_fac " << rate;
  }
}

TEST(Shaping, FullRangePeaks) {
  const Samples out = shape(wavemold::shape_symbols, {1, 1}, 32767, -32768, 1, 8);
  // At 8 samples per symbol a 1 has two peaks of the same sign, at offsets 2 and 6 of its block.
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[6], 32767);
  // The first 1 flips the polarity, so the second block, starting at index 8, reaches min at the
  // offsets where the first reached max. Both ends of the 16-bit range must come out without
  // wrapping.
  EXPECT_EQ(out[8 + 2], -32768);
  EXPECT_EQ(out[8 + 6], -32768);
  const wavemold::LevelMap map = wavemold::level_map(32767, -32768);
  // The scaling is the span of the levels over the span from -2047 to 2047: 65535 / 4094 =
  // 16.007572.
  EXPECT_FLOAT_EQ(map.scaling, 16.007572f);
  EXPECT_NEAR(map.dc_offset, 0.00024033, 1e-8);
}

TEST(Shaping, PolarityRestartsEveryPacket) {
  // A 1 flips the polarity for the symbol after it. If that state outlived the call, the second
  // packet would come out negated, so two identical calls must both match the same vector.
  const Samples first = shape(wavemold::shape_symbols, {1}, 2047, -2047, 1, 8);
  const Samples second = shape(wavemold::shape_symbols, {1}, 2047, -2047, 1, 8);
  EXPECT_EQ(first, full_scale("a 1 at full scale"));
  EXPECT_EQ(second, full_scale("a 1 at full scale"));
}

TEST(Shaping, PacketsBeyond65535SymbolsAreShapedWhole) {
  // 70000 does not fit in 16 bits: a symbol count or index held in a uint16_t would wrap to 4464
  // and leave most of the packet unshaped.
  Symbols symbols(70000);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    symbols[i] = static_cast<std::uint8_t>(i % 4 == 1);  // 17500 ones before the last
  const Samples out = shape(wavemold::shape_symbols, symbols, 2047, -2047, 1, 8);
  ASSERT_EQ(out.size(), 560000u);
  EXPECT_EQ(out, shape(wavemold::shape_symbols_reference, symbols, 2047, -2047, 1, 8));
  // The ones sit at indexes 1, 5, ... 69997, which makes 17500 of them. That is an even number of
  // flips, so the polarity is back at its start and the last 0 must match the plain vector.
  EXPECT_EQ(part(out, out.size() - 8, 8), full_scale("a 0 at full scale"))
      << "last symbol (index 69999) is a 0";
}

// Each row is refused for the reason it names: the output is sized so that
// only that one check can refuse it.
TEST(Shaping, RefusesUnsupportedSettings) {
  // The reason is the exact text looked for in the exception. The rows spell out 1024 and 1025, so
  // a change of kMaxInterpolFac needs new texts here too.
  struct Refused {
    const char* name;
    std::int16_t interpol_fac;
    std::size_t output;  // samples offered for one symbol
    const char* reason;
  };
  const Refused rows[] = {
      {"interpol_fac below 0", -8, 0, "interpol_fac -8 is outside 0..1024"},
      {"interpol_fac above the maximum", wavemold::kMaxInterpolFac + 1,
       wavemold::kMaxInterpolFac + 1, "interpol_fac 1025 is outside 0..1024"},
      {"output span of the wrong size", 4, 8, "8 output samples for 1 symbols at interpol_fac 4"},
  };
  const Symbols one = {1};
  for (const auto& row : rows) {
    for (const auto& [kernel_name, kernel] : kKernels) {
      // The size comes from the row and not from shaped_length, since the rate may be one that has
      // no valid length and the last row needs a wrong one.
      Samples out(row.output);
      try {
        kernel(one, 1, -1, 1, row.interpol_fac, out);
        ADD_FAILURE() << kernel_name << " accepted: " << row.name;
      } catch (const std::invalid_argument& error) {
        // A substring search leaves a kernel free to put words around the reason, but both kernels
        // must include the same text. An exception of another type is not caught here and fails
        // the test.
        EXPECT_NE(std::string(error.what()).find(row.reason), std::string::npos)
            << kernel_name << ", " << row.name << ": " << error.what();
      }
    }
  }
}

// ---- properties of the signal, stated without any code of the kernel ----------

std::mt19937& random_source() {
  // One engine with a fixed seed feeds the property tests that draw from it, and its state runs on
  // from one to the next. A failure repeats with the same tests in the same order, while running
  // one test alone gives it other values.
  static std::mt19937 random(20261221);
  return random;
}

// The cast keeps the low 16 bits of a 32-bit draw, so the whole range can turn up, -32768
// included.
std::int16_t any_short() { return static_cast<std::int16_t>(random_source()()); }

Symbols random_symbols(std::size_t count) {
  Symbols symbols(count);
  for (auto& s : symbols) {
    // About one symbol in ten is an idle byte from 2 to 255, as 2 + n % 254 can't give 0 or 1. The
    // rest are split between 0 and 1.
    const bool other_byte = random_source()() % 10 == 0;
    s = static_cast<std::uint8_t>(other_byte ? 2 + random_source()() % 254 : random_source()() % 2);
  }
  return symbols;
}

// Only even rates, because the test cuts a block into two equal halves.
const std::int16_t kEvenRates[] = {2, 4, 6, 8, 10, 16, 32, 64, 256, 1024};

// The second half of a 0 reads the first half's entries negated: it is the
// first half at the opposite polarity, whatever the levels; at levels
// 2047/-2047, where each sample is the signed table value, it is the first
// half negated.
TEST(ShapingProperties, SecondHalfOfAZeroIsTheNegatedFirstHalf) {
  for (int trial = 0; trial < 400; ++trial) {
    const std::int16_t rate = kEvenRates[trial % std::size(kEvenRates)];
    const std::size_t half = static_cast<std::size_t>(rate) / 2;
    const std::int16_t max = any_short(), min = any_short();
    // Halving gives -16384 to 16383, so -sign below still fits in 16 bits. An unhalved -32768
    // would not.
    const std::int16_t sign = static_cast<std::int16_t>(any_short() / 2);        // negatable
    // This runs from -16 to 16. The largest product is then 2047 * 16 = 32752, still inside 16
    // bits, so negating the first half is exact.
    const std::int16_t small_sign = static_cast<std::int16_t>(trial % 33 - 16);  // |p| < 32768
    for (const auto& [kernel_name, kernel] : kKernels) {
      const Samples zero = shape(kernel, {0}, max, min, sign, rate);
      const Samples opposite = shape(kernel, {0}, max, min, static_cast<std::int16_t>(-sign), rate);
      ASSERT_EQ(part(zero, half, half), part(opposite, 0, half))
          << kernel_name << ": max " << max << " min " << min << " sign " << sign << " rate "
          << rate;
      const Samples full = shape(kernel, {0}, 2047, -2047, small_sign, rate);
      ASSERT_EQ(part(full, half, half), negated(part(full, 0, half)))
          << kernel_name << ": full scale, sign " << small_sign << " rate " << rate;
    }
  }
}

// Every symbol of a packet looks as it does alone at the packet's starting
// polarity, negated once for every 1 before it (and at levels 2047/-2047 a 1
// is the negation of the 1 before it).
TEST(ShapingProperties, PolarityAlternatesAfterEveryOne) {
  const std::int16_t rates[] = {1, 2, 3, 5, 8, 16, 17, 100};
  for (int trial = 0; trial < 300; ++trial) {
    const std::int16_t rate = rates[trial % std::size(rates)];
    const std::int16_t max = any_short(), min = any_short();
    const std::int16_t sign = static_cast<std::int16_t>(any_short() / 2);
    const Symbols symbols = random_symbols(1 + random_source()() % 40);
    for (const auto& [kernel_name, kernel] : kKernels) {
      const Samples packet = shape(kernel, symbols, max, min, sign, rate);
      int ones_before = 0;
      for (std::size_t i = 0; i < symbols.size(); ++i) {
        // The expected polarity is worked out from the count of ones alone: the starting sign
        // after an even count, its negation after an odd one.
        const auto polarity = static_cast<std::int16_t>(ones_before % 2 == 0 ? sign : -sign);
        ASSERT_EQ(part(packet, i * rate, rate),
                  shape(kernel, {symbols[i]}, max, min, polarity, rate))
            << kernel_name << ": symbol " << i << " (" << int(symbols[i]) << ") after "
            << ones_before << " ones; max " << max << " min " << min << " sign " << sign;
        // Counted after the comparison, because a 1 is itself drawn at the polarity before it and
        // flips only what follows. Bytes from 2 to 255 leave the count as it is.
        ones_before += symbols[i] == 1;
      }
    }
    // The ones before indexes 0, 3 and 4 number 0, 1 and 2: the 0 and the 2 in between do not
    // flip. So the 1 at index 3 is the negation of the first, and the 1 at index 4 equals it.
    const Samples full = shape(wavemold::shape_symbols, {1, 0, 2, 1, 1}, 2047, -2047, 1, rate);
    ASSERT_EQ(part(full, 3u * rate, rate), negated(part(full, 0, rate))) << "rate " << rate;
    ASSERT_EQ(part(full, 4u * rate, rate), part(full, 0, rate)) << "rate " << rate;
  }
}

// A byte other than 0 and 1 sits at the midpoint of min and max. The one
// exception is the conversion's own: a level of -1 (x = -0.5) comes out as 0.
TEST(ShapingProperties, IdleLevelIsTheMidpointOfMinAndMax) {
  // The fixed pairs cover midpoints of -1 reached in several ways, such as {1, -3} and {-32768,
  // 32766}, equal levels, both ends of the range, and max below min.
  std::vector<std::pair<std::int16_t, std::int16_t>> levels = {
      {1, -3},   {-1, -1},        {0, -2},          {0, 0},         {5, 5},          {-5, -5},
      {4094, 0}, {32767, -32767}, {-32768, -32768}, {32767, 32767}, {-32768, 32766}, {-3, 1}};
  for (int trial = 0; trial < 20000; ++trial) {
    const std::int16_t max = any_short();
    const std::int16_t min = any_short();
    // A whole midpoint: flip the lowest bit of min when the sum is odd.
    levels.emplace_back(max, (max + min) % 2 != 0 ? static_cast<std::int16_t>(min ^ 1) : min);
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto [max, min] = levels[i];
    // The sum is taken in int, so two extreme levels can't overflow, and it is even, so the
    // division is exact. For a drawn 5 and 2, min becomes 3 and the midpoint is 4.
    const int midpoint = (max + min) / 2;
    const int expected = midpoint == -1 ? 0 : midpoint;
    // Steps through the bytes 2 to 255 as i grows, so no single idle value is favoured.
    const std::uint8_t idle = static_cast<std::uint8_t>(2 + i % 254);
    for (const auto& [kernel_name, kernel] : kKernels) {
      // Two symbols at rate 3 make the six samples compared below. The sign is drawn at random
      // because the idle level must not depend on the polarity.
      const Samples out = shape(kernel, {idle, idle}, max, min, any_short(), 3);
      ASSERT_EQ(out, Samples(6, static_cast<std::int16_t>(expected)))
          << kernel_name << ": byte " << int(idle) << " max " << max << " min " << min;
    }
  }
}

TEST(Shaping, FastKernelEqualsReference) {
  std::mt19937 random(20261221);
  const std::int16_t extremes[] = {-32768, -32767, -2047, -1, 0, 1, 2047, 32766, 32767};
  // Hides the any_short above so that the draws come from this test's own engine and do not depend
  // on which other tests ran. One draw in four is an extreme, which uniform draws would seldom
  // hit.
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
    // Lengths run from 0 to 199, so an empty packet is among the inputs the kernels must agree on.
    Symbols symbols(random() % 200);
    for (auto& s : symbols)
      s = random() % 8 == 0 ? static_cast<std::uint8_t>(random()) : random() % 2;
    ASSERT_EQ(shape(wavemold::shape_symbols, symbols, max, min, sign, interpol_fac),
              shape(wavemold::shape_symbols_reference, symbols, max, min, sign, interpol_fac))
        << "max " << max << " min " << min << " sign " << sign << " interpol_fac " << interpol_fac
        << " symbols " << symbols.size();
  }
}

// Packets built of runs (a frame's preamble of ones, zero packets, runs of
// other bytes) go through the fast kernel's repeated patterns: run lengths
// around the pattern and copy-piece sizes, at factors small and large.
TEST(Shaping, RunsEqualReference) {
  std::mt19937 random(20261222);
  const std::int16_t factors[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 63, 64, 100, 255, 1024};
  const std::uint8_t values[] = {0, 1, 1, 0, 1, 2, 255};
  // Lengths one below, at and one above 32, 64 and 128 catch a pattern or copy that stops one
  // symbol early or late. Neighbouring runs may draw the same value and join into a longer one.
  const std::size_t lengths[] = {1, 2, 3, 4, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 4992};
  for (int trial = 0; trial < 300; ++trial) {
    const std::int16_t interpol_fac = factors[trial % std::size(factors)];
    Symbols symbols;
    // Caps the output at large factors: 6000 symbols at 1024 already make over six million
    // samples. The last run is added whole, so a packet can pass the limit by up to 4991 symbols.
    const std::size_t limit = interpol_fac > 64 ? 6000 : 20000;
    while (symbols.size() < limit) {
      const std::size_t length =
          random() % 2 == 0 ? lengths[random() % std::size(lengths)] : 1 + random() % 300;
      symbols.insert(symbols.end(), length, values[random() % std::size(values)]);
    }
    const std::int16_t sign = static_cast<std::int16_t>(random() % 5) - 2;
    ASSERT_EQ(shape(wavemold::shape_symbols, symbols, 2047, -2047, sign, interpol_fac),
              shape(wavemold::shape_symbols_reference, symbols, 2047, -2047, sign, interpol_fac))
        << "trial " << trial << " interpol_fac " << interpol_fac << " sign " << sign;
  }
}

// ---- every input kind, every path, a sweep of interpol_fac --------------------

struct InputKind {
  const char* name;
  // Makes exactly count symbols. The engine comes from the caller so that one seed fixes the whole
  // sweep; kinds with a fixed pattern ignore it.
  Symbols (*make)(std::size_t count, std::mt19937& random);
};

const InputKind kInputKinds[] = {
    {"random bits",
     [](std::size_t count, std::mt19937& random) {
       Symbols s(count);
       for (auto& b : s) b = static_cast<std::uint8_t>(random() & 1);
       return s;
     }},
    {"alternating 0101",
     [](std::size_t count, std::mt19937&) {
       Symbols s(count);
       for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<std::uint8_t>(i % 2);
       return s;
     }},
    {"runs of 1-40",
     [](std::size_t count, std::mt19937& random) {
       Symbols s;
       while (s.size() < count) s.insert(s.end(), 1 + random() % 40, random() % 3 == 0 ? 1 : 0);
       // The last run may go past count, so it is cut back to the length asked for.
       s.resize(count);
       return s;
     }},
    {"a frame's preamble and tail",
     [](std::size_t count, std::mt19937&) {
       Symbols s(count, 1);
       // Puts a 0 at each third symbol of the last 68. For 530 symbols these are 462, 465, ...
       // 528. The min keeps the unsigned start from wrapping below zero when count is under 68.
       for (std::size_t i = count - std::min<std::size_t>(count, 68); i < count; i += 3) s[i] = 0;
       return s;
     }},
    {"all zeros", [](std::size_t count, std::mt19937&) { return Symbols(count, 0); }},
    {"other bytes mixed in",
     [](std::size_t count, std::mt19937& random) {
       Symbols s(count);
       for (auto& b : s)
         b = static_cast<std::uint8_t>(random() % 6 == 0 ? 2 + random() % 254 : random() % 2);
       return s;
     }},
};

// Every factor up to 70 (each tail of the 16- and 8-symbol steps and of the
// fixed-size copies), then a stride to 1024 with the powers of two beside it.
std::vector<std::int16_t> swept_factors() {
  std::vector<std::int16_t> factors;
  for (int n = 0; n <= 70; ++n) factors.push_back(static_cast<std::int16_t>(n));
  // The stride ends at 1014, so 1024 itself comes from the list below.
  for (int n = 71; n <= 1024; n += 23) factors.push_back(static_cast<std::int16_t>(n));
  for (const int n : {127, 128, 129, 255, 256, 257, 511, 512, 513, 1023, 1024})
    factors.push_back(static_cast<std::int16_t>(n));
  return factors;
}

// Packets long enough to cross the kernel's blocks of symbols, their lengths
// varied so that every remainder of a step turns up.
TEST(Shaping, EveryPathEqualsReferenceForEveryInputKindAndFactor) {
  struct Levels {
    std::int16_t max, min, sign;
  };
  // The sets include the full 16-bit range, equal levels with sign 0, and the sign -32768, whose
  // negation does not fit in 16 bits. The paths must agree with the reference there as well.
  const Levels levels[] = {{2047, -2047, 1},   {100, -100, -1}, {-1, -3, 1},
                           {32767, -32768, 1}, {5, 5, 0},       {4094, 0, -32768}};
  struct NamedPath {
    const char* name;
    wavemold::ShapingPath path;
  };
  const NamedPath paths[] = {{"fastest", wavemold::ShapingPath::kFastest},
                             {"without VBMI", wavemold::ShapingPath::kWithoutVbmi},
                             {"without AVX-512", wavemold::ShapingPath::kWithoutAvx512},
                             {"common SIMD", wavemold::ShapingPath::kCommon},
                             {"portable", wavemold::ShapingPath::kPortable}};
  std::mt19937 random(20261223);
  int trial = 0;
  for (const std::int16_t interpol_fac : swept_factors()) {
    for (const auto& kind : kInputKinds) {
      const Levels& l = levels[trial++ % std::size(levels)];
      const Symbols symbols = kind.make(530 + random() % 120, random);
      const Samples expected =
          shape(wavemold::shape_symbols_reference, symbols, l.max, l.min, l.sign, interpol_fac);
      for (const auto& [path_name, path] : paths) {
        // A fresh buffer for the path under test: samples it skips stay at -12345 and can't be
        // hidden by what an earlier path wrote.
        Samples out(expected.size(), -12345);
        wavemold::shape_symbols(symbols, l.max, l.min, l.sign, interpol_fac, out, path);
        ASSERT_EQ(out, expected) << kind.name << ", interpol_fac " << interpol_fac << ", "
                                 << path_name << " path, " << symbols.size() << " symbols, max "
                                 << l.max << " min " << l.min << " sign " << l.sign;
      }
    }
  }
}

}  // namespace
