#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The power spectrum view: Welch's average of Hann-windowed segments that
// overlap by half, computed with FFTW, in dB relative to full scale (a sine of
// amplitude 32768 on a bin reads 0 dB), with its peak and main lobe.
namespace analysis {

// Segment length for a signal of samples_per_bit: 64 bit periods rounded up to
// a power of two (so every view resolves 1/64 of the bit rate), at most 65536
// and at most the largest power of two within `available` samples; 0 when
// fewer than 16 samples are available.
std::size_t spectrum_length(int samples_per_bit, std::size_t available);

struct Spectrum {
  std::size_t fft_length = 0;    // bins are k / fft_length cycles per sample
  std::size_t segments = 0;      // segments averaged
  std::vector<double> level_db;  // bins 0 .. fft_length / 2
};

// One segment length's plan and buffers. Not for use by two threads at once.
class PowerSpectrum {
 public:
  explicit PowerSpectrum(std::size_t fft_length);  // a power of two, at least 16
  ~PowerSpectrum();
  PowerSpectrum(const PowerSpectrum&) = delete;
  PowerSpectrum& operator=(const PowerSpectrum&) = delete;

  std::size_t fft_length() const { return length_; }

  // Averages every whole segment of each run of samples in runs (segments do
  // not cross from one run to the next, so packets with gaps between them
  // give no false edges). Runs shorter than a segment add nothing.
  Spectrum average(std::span<const std::span<const std::int16_t>> runs);

 private:
  struct Plan;
  std::size_t length_;
  std::vector<double> window_;
  std::unique_ptr<Plan> plan_;
};

// The main lobe: the strongest bin away from DC (bins 0 to 2 hold the window's
// leakage of any offset) and, on each side, the null that bounds it: the
// lowest bin reached before the level rises again by kNullRiseDb, or the end
// of the spectrum.
struct MainLobe {
  std::size_t peak = 0, low = 0, high = 0;
};

inline constexpr double kNullRiseDb = 3.0;

// Nothing (all zero) for a spectrum of fewer than 4 bins.
MainLobe main_lobe(std::span<const double> level_db);

}  // namespace analysis
