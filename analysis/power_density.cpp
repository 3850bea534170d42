#include "analysis/power_density.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace analysis {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr double kFullScale = 32768.0;
constexpr double kFloorDb = -200.0;

}  // namespace

std::size_t spectrum_length(int samples_per_bit, std::size_t available) {
  if (available < 16) return 0;
  const std::size_t wanted =
      std::bit_ceil(64 * static_cast<std::size_t>(std::max(samples_per_bit, 1)));
  return std::min({wanted, std::size_t{65536}, std::bit_floor(available)});
}

struct PowerSpectrum::Plan {
  double* in;
  fftw_complex* out;
  fftw_plan plan;
};

PowerSpectrum::PowerSpectrum(std::size_t fft_length) : length_(fft_length) {
  if (fft_length < 16 || !std::has_single_bit(fft_length))
    throw std::invalid_argument("PowerSpectrum: the length must be a power of two >= 16");
  // The periodic Hann window: its segments overlapped by half sum to a constant.
  window_.resize(length_);
  for (std::size_t i = 0; i < length_; ++i)
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                      static_cast<double>(length_));
  plan_ = std::make_unique<Plan>();
  std::lock_guard<std::mutex> lock(planner_mutex());
  plan_->in = fftw_alloc_real(length_);
  plan_->out = fftw_alloc_complex(length_ / 2 + 1);
  plan_->plan = fftw_plan_dft_r2c_1d(static_cast<int>(length_), plan_->in, plan_->out,
                                     FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

PowerSpectrum::~PowerSpectrum() {
  std::lock_guard<std::mutex> lock(planner_mutex());
  fftw_destroy_plan(plan_->plan);
  fftw_free(plan_->out);
  fftw_free(plan_->in);
}

Spectrum PowerSpectrum::average(std::span<const std::span<const std::int16_t>> runs) {
  Spectrum spectrum;
  spectrum.fft_length = length_;
  const std::size_t bins = length_ / 2 + 1;
  std::vector<double> power(bins, 0.0);
  const std::size_t hop = length_ / 2;
  for (const auto run : runs) {
    for (std::size_t start = 0; start + length_ <= run.size(); start += hop) {
      for (std::size_t i = 0; i < length_; ++i) plan_->in[i] = run[start + i] * window_[i];
      fftw_execute(plan_->plan);
      for (std::size_t k = 0; k < bins; ++k)
        power[k] += plan_->out[k][0] * plan_->out[k][0] + plan_->out[k][1] * plan_->out[k][1];
      ++spectrum.segments;
    }
  }
  spectrum.level_db.assign(bins, kFloorDb);
  if (spectrum.segments == 0) return spectrum;
  // A sine of amplitude A on a bin gives |X| = A * sum(w) / 2.
  double window_sum = 0;
  for (const double w : window_) window_sum += w;
  const double scale =
      std::pow(2.0 / (window_sum * kFullScale), 2) / static_cast<double>(spectrum.segments);
  for (std::size_t k = 0; k < bins; ++k) {
    const double p = power[k] * scale;
    spectrum.level_db[k] = p > 0 ? std::max(10.0 * std::log10(p), kFloorDb) : kFloorDb;
  }
  return spectrum;
}

namespace {

// From the peak towards step (+1 or -1): the lowest bin before a rise of kNullRiseDb.
std::size_t null_beside(std::span<const double> level, std::size_t peak, int step) {
  std::size_t lowest = peak;
  for (std::size_t j = peak; (step > 0) ? j + 1 < level.size() : j > 0;) {
    j = step > 0 ? j + 1 : j - 1;
    if (level[j] < level[lowest]) {
      lowest = j;
    } else if (level[j] >= level[lowest] + kNullRiseDb) {
      break;
    }
  }
  return lowest;
}

}  // namespace

MainLobe main_lobe(std::span<const double> level_db) {
  if (level_db.size() < 4) return {};
  const auto strongest = std::max_element(level_db.begin() + 3, level_db.end());
  const std::size_t peak = static_cast<std::size_t>(strongest - level_db.begin());
  return {peak, null_beside(level_db, peak, -1), null_beside(level_db, peak, +1)};
}

}  // namespace analysis
