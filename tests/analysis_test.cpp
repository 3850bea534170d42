// The signal views on known vectors: tones and shaped bit streams for the
// spectrum, a known pulse for the eye, spikes for the waveform reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/eye.h"
#include "analysis/eye_opening.h"
#include "analysis/power_density.h"
#include "analysis/peak_markers.h"
#include "analysis/power_average.h"
#include "analysis/trigger.h"
#include "analysis/waterfall.h"
#include "analysis/waveform_window.h"
#include "bitfeed/frame.h"
#include "wavemold/shaping.h"

namespace {

using Samples = std::vector<std::int16_t>;

// The phase starts at zero; amplitude must not exceed 32767, or the cast no longer keeps the
// value.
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

// Averages over a single run. The local span must outlive the call, because average receives a
// span that points at it.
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

// Segments overlap by half, so 16384 samples give (16384 - 1024) / 512 + 1 = 31. Amplitude 8192 is
// a quarter of 32768, hence -12.041 dB. A quarter bin off, Hann passes sin(pi/4) / (pi/4) / (1 -
// 1/16) = 0.960 of the amplitude, a loss of 0.352 dB.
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

// The tone makes 64 cycles in 512 samples, so it sits exactly on bin 64. Hann's first nulls lie
// two bins to either side, at 62 and 66.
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
  // Segments start 128 samples apart. Joined into one run of 1300 samples, a and b would give nine
  // segments, so a total of seven shows that none crosses from one run into the next.
  EXPECT_EQ(power.average(runs).segments, 7u);  // six in a, one in b
  EXPECT_EQ(power.average({}).segments, 0u);
}

TEST(Spectrum, LengthCoversSixtyFourBitsAsAPowerOfTwo) {
  struct Case {
    int samples_per_bit;
    std::size_t available, expected;
  };
  // 5 samples per bit need 320 samples, rounded up to 512. With 300 available the length drops to
  // 256, the largest power of two that fits; with 15 it is 0.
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
    // SIZE_MAX lifts the limit of available samples, so the length is 64 n: 512, 1024 and 2048.
    // One bit rate is then 64 bins for each n, the preamble's line falls on bin 32, and the
    // tolerances of 1/64 and 1/32 are one and two bins.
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
  // A trace is two bits and a closing sample. At 65 samples per bit that is 131 points, over the
  // 129 allowed, so a stride of 2 gives 130 / 2 + 1 = 66.
  for (const Case c : {Case{8, 129, 1, 17}, Case{64, 129, 1, 129}, Case{65, 129, 2, 66},
                       Case{1024, 129, 16, 129}, Case{1, 3, 1, 3}}) {
    const auto layout = analysis::eye_layout(c.samples_per_bit, c.max_points);
    EXPECT_EQ(layout.stride, c.stride) << c.samples_per_bit;
    EXPECT_EQ(layout.points, c.points) << c.samples_per_bit;
    EXPECT_DOUBLE_EQ(layout.bits_per_point, double(c.stride) / c.samples_per_bit);
  }
}

TEST(Eye, ZerosFoldIntoOneSineTraceOverTwoBits) {
  // Ten bits make 80 samples. A trace from sample 56 ends at 72, but one from 64 would need sample
  // 80, so eight remain.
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
  // Equal traces are merged and counted, so the nine collapse into two shapes.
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
  // Both packets now held contain the same trace, which is merged across packets into one entry.
  EXPECT_EQ(eye.traces().size(), 1u);
  // With 16 samples per bit a trace has 33 points instead of 17, so the older packets are dropped
  // and the layout follows the new period.
  eye.add_packet(shaped(std::vector<std::uint8_t>(5, 0), 16), 16);  // another bit period
  traces = eye.traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].level.size(), 33u);
  EXPECT_EQ(eye.layout().samples_per_bit, 16);
}

// Random bits allow at least seven shapes over two bits: 00, and 01, 10 and 11 in either polarity.
// That exceeds the cap of 5, so the cap decides the count.
TEST(Eye, PersistenceCapsTheTracesItKeeps) {
  analysis::EyePersistence eye(4, 5, 129);
  std::mt19937 random(3);
  std::vector<std::uint8_t> bits(200);
  for (auto& bit : bits) bit = static_cast<std::uint8_t>(random() & 1);
  eye.add_packet(shaped(bits, 8), 8);
  EXPECT_EQ(eye.traces().size(), 5u);
}

// Bits are counted back from the end, so two bits of 4 are the last 8 of the 11 samples. Asking
// for five yields the two whole bits there are, without the three leading samples.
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

// Taking one sample in a hundred would miss both spikes, as neither 1234 nor 8765 is a multiple of
// 100. Times are in bits, so the last sample falls at 9999 / 8.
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

// From the reference pulses: at each instant of the bit, a 1's pulse and a 0's
// (each also mirrored, for the other polarity) bound the gap by the smaller of
// their magnitudes on either side; the eye is open as wide as the best instant.
double reference_opening(int n) {
  const Samples one = shaped({1}, n), zero = shaped({0}, n);
  double widest = 0;
  // For n = 8 the 0's largest magnitude is 2034, at sample 2, where the 1 reaches 2047. The
  // smaller one counts, so the opening is 2 x 2034 = 4068.
  for (int p = 0; p < n; ++p)
    widest = std::max(widest, 2.0 * std::min(std::abs(one[p]), std::abs(zero[p])));
  return widest;
}

TEST(EyeOpening, ShapedFramesOpenToTheReferencePulseAndNoiseClosesIt) {
  for (const int n : {4, 8, 16}) {
    const double reference = reference_opening(n);
    const auto clean = analysis::eye_opening(shaped(frames(2), n), n);
    ASSERT_TRUE(clean) << n;
    EXPECT_DOUBLE_EQ(clean->height, reference) << n;
    EXPECT_LT(clean->instant, n) << n;
    EXPECT_DOUBLE_EQ(clean->upper - clean->lower, clean->height) << n;

    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-300, 300);
    Samples noisy = shaped(frames(2), n);
    for (auto& s : noisy) s = static_cast<std::int16_t>(s + noise(random));
    const auto closing = analysis::eye_opening(noisy, n);
    ASSERT_TRUE(closing) << n;
    // At one instant the noise can move the upper and the lower level inward by up to 300 each,
    // 600 together, which lies between the two bounds.
    EXPECT_LT(closing->height, reference - 300) << n;  // the noise eats into both sides
    EXPECT_GT(closing->height, reference - 1200) << n;
  }
}

TEST(EyeOpening, NothingToMeasureOnTooFewBitsOrOneLevel) {
  // No value comes back for 15 samples, one short of two bits, for a signal with a single level,
  // or for a bit length of zero.
  EXPECT_FALSE(analysis::eye_opening(Samples(15, 100), 8));
  EXPECT_FALSE(analysis::eye_opening(Samples(64, 100), 8));
  EXPECT_FALSE(analysis::eye_opening(shaped({1, 0}, 8), 0));
  // A stream whose halves never overlap at one instant still has an eye: every
  // instant sees both levels when bits alternate.
  const auto square = analysis::eye_opening(Samples{-5, -5, 5, 5, 5, 5, -5, -5}, 2);
  ASSERT_TRUE(square);
  EXPECT_DOUBLE_EQ(square->height, 10);
}

// Three bits per trace leave seven traces in 80 samples, where two bits leave eight.
TEST(EyeLayout, BitsPerTraceSetTheSpan) {
  const auto three = analysis::eye_layout(8, 129, 3);
  EXPECT_EQ(three.points, 25u);  // 3 x 8 samples and the first of the next bit
  EXPECT_EQ(three.bits, 3);
  EXPECT_EQ(analysis::fold_eye(Samples(80), three).size(), 7u);  // starts 0..48, each reaching 24
  EXPECT_THROW(analysis::eye_layout(8, 129, 0), std::invalid_argument);
  EXPECT_THROW(analysis::eye_layout(8, 129, analysis::kMaxEyeBits + 1), std::invalid_argument);
}

std::vector<double> noise_floor_db(std::mt19937& random, std::size_t bins) {
  // Periodogram bins of white noise: exponentially distributed power.
  std::exponential_distribution<double> power(1.0);
  std::vector<double> db(bins);
  for (auto& d : db) d = 10 * std::log10(power(random));
  return db;
}

// Population variance: the mean first, then the squared deviations from it. The values must not be
// empty, as that would divide zero by zero.
double variance(const std::vector<double>& values) {
  double mean = 0, square = 0;
  for (const double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  for (const double v : values) square += (v - mean) * (v - mean);
  return square / static_cast<double>(values.size());
}

// A single bin of this noise has a variance of about 31 dB squared, and a mean of 16 powers about
// 1.2, a ratio near 0.04 and well under 0.12. The 64 spectra added are four times the count, so
// averaged() has to stop at 16.
TEST(SpectrumAverage, AveragingLowersTheNoiseFloorsVarianceByTheCount) {
  struct Case {
    analysis::Averaging mode;
    std::size_t count;
    double most_variance_ratio;  // averaged over single
  };
  for (const Case c : {Case{analysis::Averaging::kCount, 16, 0.12},
                       Case{analysis::Averaging::kExponential, 16, 0.12},
                       Case{analysis::Averaging::kOff, 16, 1.1}}) {
    std::mt19937 random(3);
    analysis::SpectrumAverage average;
    average.set(c.mode, c.count);
    std::vector<double> single, averaged;
    for (int i = 0; i < 64; ++i) {
      single = noise_floor_db(random, 4096);
      averaged = average.add(single);
    }
    EXPECT_LT(variance(averaged), c.most_variance_ratio * variance(single)) << c.count;
    EXPECT_EQ(average.averaged(), c.mode == analysis::Averaging::kOff ? 1u : c.count);
  }
}

TEST(SpectrumAverage, CountAveragesPowerOverTheLastSpectraAndMaxHoldKeepsTheHighest) {
  analysis::SpectrumAverage average;
  average.set(analysis::Averaging::kCount, 2);
  const std::vector<double> ten = {10, 0}, twenty = {20, 0}, thirty = {30, 0};
  EXPECT_NEAR(average.add(ten)[0], 10, 1e-9);
  // 10 dB and 20 dB are powers of 10 and 100, whose mean of 55 is 17.4 dB; averaging the levels
  // themselves would give 15.
  EXPECT_NEAR(average.add(twenty)[0], 10 * std::log10((10 + 100) / 2.0), 1e-9);  // in power
  EXPECT_NEAR(average.add(ten)[0], 10 * std::log10((100 + 10) / 2.0), 1e-9);     // 10 dropped
  EXPECT_NEAR(average.add(thirty)[1], 0, 1e-9);
  EXPECT_EQ(average.max_hold(), (std::vector<double>{30, 0}));
  // The new length clears the held maximum too, so 30 is gone.
  average.add(std::vector<double>{1, 2, 3});  // another length starts afresh
  EXPECT_EQ(average.averaged(), 1u);
  EXPECT_EQ(average.max_hold(), (std::vector<double>{1, 2, 3}));
}

// The weaker tone is 12 dB down, while the stronger one's skirt is only 6 dB down at bins 99 and
// 101. Simply taking the two highest bins would pick a skirt instead of bin 300.
TEST(SpectralPeaks, TwoTonesStrongestFirstAndTheirSkirtsLeftOut) {
  Samples two = tone(16384, 100.0 / 1024, 8000);
  const Samples weaker = tone(16384, 300.0 / 1024, 2000);
  for (std::size_t i = 0; i < two.size(); ++i)
    two[i] = static_cast<std::int16_t>(two[i] + weaker[i]);
  const auto spectrum = spectrum_of(two, 1024);
  EXPECT_EQ(analysis::peak_markers(spectrum.level_db, 2, 4),
            (std::vector<std::size_t>{100, 300}));
  EXPECT_EQ(analysis::peak_markers(spectrum.level_db, 1, 4), (std::vector<std::size_t>{100}));
  // No bin rises above its neighbours here, so three markers asked for give none.
  const std::vector<double> flat(64, -50.0);
  EXPECT_TRUE(analysis::peak_markers(flat, 3, 4).empty());
}

// Five bins in two columns need 3 bins per column, so the second column holds the last two and
// shows the level, not -100. The fourth row pushes out the first, and -10 leaves the range with
// it.
TEST(Waterfall, RowsNewestFirstColumnsHoldTheirStrongestBin) {
  analysis::Waterfall waterfall(3, 2);
  for (double level : {-10.0, -20.0, -30.0, -40.0})
    waterfall.add(std::vector<double>{level, level - 5, level - 1, -100, level});
  ASSERT_EQ(waterfall.rows().size(), 3u);
  EXPECT_EQ(waterfall.bins_per_column(), 3u);
  EXPECT_EQ(waterfall.rows().front(), (std::vector<float>{-40, -40}));
  EXPECT_EQ(waterfall.rows().back(), (std::vector<float>{-20, -20}));
  EXPECT_DOUBLE_EQ(waterfall.lowest_db(), -40);
  EXPECT_DOUBLE_EQ(waterfall.highest_db(), -20);
  waterfall.add(std::vector<double>{0, 0});
  EXPECT_EQ(waterfall.rows().size(), 1u);
}

// An edge is the first sample past the threshold: 1, 3, 5, 7 rising and 2, 4, 6 falling. Its index
// must be at least before, and index + after at most 8. With after = 2, 7 fails and 5 is taken;
// with 6 and 3 nothing fits.
TEST(Trigger, NewestEdgeWithItsWholeWindow) {
  const Samples ramp = {0, 10, 0, 10, 0, 10, 0, 10};
  struct Case {
    analysis::Edge edge;
    std::size_t before, after;
    std::optional<std::size_t> at;
  };
  for (const Case c :
       {Case{analysis::Edge::kRising, 0, 1, 7}, Case{analysis::Edge::kRising, 0, 2, 5},
        Case{analysis::Edge::kFalling, 0, 1, 6}, Case{analysis::Edge::kRising, 6, 3, std::nullopt},
        Case{analysis::Edge::kFalling, 2, 3, 4}}) {
    EXPECT_EQ(analysis::find_edge(ramp, 5, c.edge, c.before, c.after), c.at)
        << static_cast<int>(c.edge) << " " << c.before << " " << c.after;
  }
  EXPECT_FALSE(analysis::find_edge(Samples(8, 3), 5, analysis::Edge::kRising, 0, 1));
  const std::vector<std::size_t> starts = {0, 100, 200};
  // 200 + 100 just reaches 300. With 150 after, 200 would end at 350, so 100 is taken; with 150
  // before as well, 100 has too little in front.
  EXPECT_EQ(analysis::find_packet_start(starts, 300, 50, 100), 200u);
  EXPECT_EQ(analysis::find_packet_start(starts, 300, 50, 150), 100u);
  EXPECT_EQ(analysis::find_packet_start(starts, 300, 150, 150), std::nullopt);
}

}  // namespace
