// The signal views on known vectors: tones and shaped bit streams for the
// spectrum, a known pulse for the eye, spikes for the waveform reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/eye.h"
#include "analysis/power_density.h"
#include "analysis/waveform_window.h"
#include "bitfeed/frame.h"
#include "wavemold/shaping.h"

namespace {

using Samples = std::vector<std::int16_t>;

Samples tone(std::size_t length, double cycles_per_sample, double amplitude) {
  Samples out(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles_per_sample * i)));
  return out;
}

Samples shaped(const std::vector<std::uint8_t>& bits, int interpol_fac) {
  Samples out(wavemold::shaped_length(bits.size(), interpol_fac));
  wavemold::shape_symbols(bits, 2047, -2047, 1, static_cast<std::int16_t>(interpol_fac), out);
  return out;
}

std::vector<std::uint8_t> frames(std::size_t count) {
  std::vector<std::uint8_t> bits(bitfeed::kFrameLength * count);
  for (std::size_t f = 0; f < count; ++f) bitfeed::fill_bit_frame(&bits[f * bitfeed::kFrameLength]);
  return bits;
}

analysis::Spectrum spectrum_of(const Samples& samples, std::size_t fft_length) {
  analysis::PowerSpectrum power(fft_length);
  const std::span<const std::int16_t> run(samples);
  return power.average(std::span(&run, 1));
}

struct ToneCase {
  const char* name;
  double bin;  // tone frequency in bins of a 1024-point segment
  double amplitude;
  std::size_t expected_peak;
  double expected_db;  // 20 log10(amplitude / 32768), less Hann's loss half a bin off
};

TEST(Spectrum, ToneReadsItsLevelAtItsBin) {
  const std::vector<ToneCase> cases = {
      {"full-scale quarter on a bin", 100, 8192, 100, -12.041},
      {"half scale on a bin", 300, 16384, 300, -6.021},
      {"a quarter bin off: Hann's scalloping loss", 200.25, 16384, 200, -6.021 - 0.352},
  };
  for (const auto& c : cases) {
    const auto spectrum = spectrum_of(tone(16384, c.bin / 1024, c.amplitude), 1024);
    const auto lobe = analysis::main_lobe(spectrum.level_db);
    EXPECT_EQ(spectrum.segments, 31u) << c.name;
    EXPECT_EQ(lobe.peak, c.expected_peak) << c.name;
    EXPECT_NEAR(spectrum.level_db[lobe.peak], c.expected_db, 0.02) << c.name;
  }
}

TEST(Spectrum, ToneOnABinHasHannsMainLobeOfFourBins) {
  const auto spectrum = spectrum_of(tone(8192, 64.0 / 512, 10000), 512);
  const auto lobe = analysis::main_lobe(spectrum.level_db);
  EXPECT_EQ(lobe.peak, 64u);
  EXPECT_EQ(lobe.low, 62u);
  EXPECT_EQ(lobe.high, 66u);
  EXPECT_NEAR(spectrum.level_db[63], spectrum.level_db[64] - 6.02, 0.05);  // Hann: half at +-1 bin
}

TEST(Spectrum, RunsShorterThanASegmentAddNothingAndSegmentsStayInsideRuns) {
  const Samples a = tone(1000, 0.1, 1000), b = tone(300, 0.1, 1000);
  const std::vector<std::span<const std::int16_t>> runs = {a, b};
  analysis::PowerSpectrum power(256);
  EXPECT_EQ(power.average(runs).segments, 7u);  // six in a, one in b
  EXPECT_EQ(power.average({}).segments, 0u);
}

TEST(Spectrum, LengthCoversSixtyFourBitsAsAPowerOfTwo) {
  struct Case {
    int samples_per_bit;
    std::size_t available, expected;
  };
  for (const Case c : {Case{8, 1 << 20, 512}, Case{5, 1 << 20, 512}, Case{1024, 1 << 30, 65536},
                       Case{8, 300, 256}, Case{8, 15, 0}, Case{0, 4096, 64}})
    EXPECT_EQ(analysis::spectrum_length(c.samples_per_bit, c.available), c.expected)
        << c.samples_per_bit << " samples per bit, " << c.available << " available";
}

// Ones alternate polarity, so the preamble repeats every two bits: its
// strongest line is half the bit rate, 1 / (2 interpol_fac) cycles per sample.
// A shaped random bit stream has a continuous spectrum whose main lobe ends at
// two bit rates: each bit is two half-sine lobes, half a bit long, whose signs
// (+- for a 0, ++ or -- alternating for 1s) never drift, so their spectrum is
// null at DC and, repeating at the lobe rate of 2 per bit, at 2 cycles per bit.
TEST(Spectrum, ShapedSignalsPeakAndNullWhereThePulseTheoryPutsThem) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> prbs(20000);
  for (auto& bit : prbs) bit = static_cast<std::uint8_t>(random() & 1);
  for (const int n : {8, 16, 32}) {
    const std::size_t length = analysis::spectrum_length(n, SIZE_MAX);
    const double bins_per_bit_rate = static_cast<double>(length) / n;

    const auto framed = spectrum_of(shaped(frames(2), n), length);
    EXPECT_EQ(analysis::main_lobe(framed.level_db).peak, length / (2 * n)) << "frames at " << n;

    const auto random_bits = spectrum_of(shaped(prbs, n), length);
    const auto lobe = analysis::main_lobe(random_bits.level_db);
    EXPECT_NEAR(lobe.high / bins_per_bit_rate, 2.0, 1.0 / 64) << "random bits at " << n;
    EXPECT_LE(lobe.low / bins_per_bit_rate, 1.0 / 32) << "random bits at " << n;
    EXPECT_LT(random_bits.level_db[lobe.high], random_bits.level_db[lobe.peak] - 40)
        << "random bits at " << n;
  }
}

TEST(Eye, LayoutKeepsWholeStridesWithinThePointBudget) {
  struct Case {
    int samples_per_bit;
    std::size_t max_points;
    int stride;
    std::size_t points;
  };
  for (const Case c : {Case{8, 129, 1, 17}, Case{64, 129, 1, 129}, Case{65, 129, 2, 66},
                       Case{1024, 129, 16, 129}, Case{1, 3, 1, 3}}) {
    const auto layout = analysis::eye_layout(c.samples_per_bit, c.max_points);
    EXPECT_EQ(layout.stride, c.stride) << c.samples_per_bit;
    EXPECT_EQ(layout.points, c.points) << c.samples_per_bit;
    EXPECT_DOUBLE_EQ(layout.bits_per_point, double(c.stride) / c.samples_per_bit);
  }
}

TEST(Eye, ZerosFoldIntoOneSineTraceOverTwoBits) {
  const Samples zeros = shaped(std::vector<std::uint8_t>(10, 0), 8);
  const auto traces = analysis::fold_eye(zeros, analysis::eye_layout(8, 129));
  ASSERT_EQ(traces.size(), 8u);  // a trace needs the first sample of the bit after its two
  const Samples one_period = {0, 1443, 2034, 1426, 0, -1443, -2034, -1426};
  for (const auto& trace : traces) {
    ASSERT_EQ(trace.size(), 17u);
    for (std::size_t j = 0; j < trace.size(); ++j) EXPECT_EQ(trace[j], one_period[j % 8]);
  }
}

TEST(Eye, PersistenceCountsDistinctTracesOverTheLastPackets) {
  analysis::EyePersistence eye(2, 100, 129);
  const Samples ones = shaped(std::vector<std::uint8_t>(11, 1), 8);  // alternating pulses
  eye.add_packet(ones, 8);
  auto traces = eye.traces();
  ASSERT_EQ(traces.size(), 2u);  // starting on a positive or on a negative pulse
  EXPECT_EQ(traces[0].count + traces[1].count, 9u);  // 11 bits hold 9 traces
  EXPECT_EQ(traces[0].level[2], 2047);
  EXPECT_EQ(traces[1].level[2], -2047);

  const Samples zeros = shaped(std::vector<std::uint8_t>(5, 0), 8);
  eye.add_packet(zeros, 8);
  traces = eye.traces();
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_EQ(traces[0].age, 0u);  // the newest packet's trace first
  EXPECT_EQ(traces[0].count, 3u);
  EXPECT_EQ(traces[1].age, 1u);

  eye.add_packet(zeros, 8);  // the ones' packet falls out of the two held
  EXPECT_EQ(eye.traces().size(), 1u);
  eye.add_packet(shaped(std::vector<std::uint8_t>(5, 0), 16), 16);  // another bit period
  traces = eye.traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].level.size(), 33u);
  EXPECT_EQ(eye.layout().samples_per_bit, 16);
}

TEST(Eye, PersistenceCapsTheTracesItKeeps) {
  analysis::EyePersistence eye(4, 5, 129);
  std::mt19937 random(3);
  std::vector<std::uint8_t> bits(200);
  for (auto& bit : bits) bit = static_cast<std::uint8_t>(random() & 1);
  eye.add_packet(shaped(bits, 8), 8);
  EXPECT_EQ(eye.traces().size(), 5u);
}

TEST(WaveformWindow, LatestBitsAreWholeBitsFromTheEnd) {
  const Samples samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(
      [&] {
        const auto s = analysis::latest_bits(samples, 4, 2);
        return Samples(s.begin(), s.end());
      }(),
      (Samples{4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(analysis::latest_bits(samples, 4, 5).size(), 8u);
  EXPECT_EQ(analysis::latest_bits(samples, 4, 0).size(), 0u);
  EXPECT_THROW(analysis::latest_bits(samples, 0, 1), std::invalid_argument);
}

TEST(WaveformWindow, ReductionKeepsEverySpike) {
  Samples samples(10000, 0);
  samples[1234] = 30000;
  samples[8765] = -30000;
  const auto points = analysis::reduce_for_drawing(samples, 8, 100);
  ASSERT_EQ(points.level.size(), 100u);
  EXPECT_EQ(*std::max_element(points.level.begin(), points.level.end()), 30000);
  EXPECT_EQ(*std::min_element(points.level.begin(), points.level.end()), -30000);
  EXPECT_TRUE(std::is_sorted(points.time.begin(), points.time.end()));
  EXPECT_DOUBLE_EQ(points.time.back(), 9999.0 / 8);

  const auto small = analysis::reduce_for_drawing(Samples{5, 6, 7}, 2, 100);
  EXPECT_EQ(small.level, (Samples{5, 6, 7}));
  EXPECT_EQ(small.time, (std::vector<double>{0, 0.5, 1}));
}

}  // namespace
