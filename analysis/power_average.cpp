#include "analysis/power_average.h"

#include <algorithm>
#include <cmath>

namespace analysis {

namespace {

constexpr double kFloorDb = -300;  // a bin of no power at all

double power_of(double db) { return std::pow(10.0, db / 10); }
double db_of(double power) {
  return power > 0 ? std::max(10 * std::log10(power), kFloorDb) : kFloorDb;
}

}  // namespace

void SpectrumAverage::set(Averaging mode, std::size_t count) {
  mode_ = mode;
  count_ = std::max<std::size_t>(count, 1);
  clear();
}

void SpectrumAverage::clear() {
  recent_.clear();
  sum_.clear();
  max_db_.clear();
  averaged_ = 0;
}

std::vector<double> SpectrumAverage::add(std::span<const double> level_db) {
  if (level_db.size() != max_db_.size()) {
    clear();
    max_db_.assign(level_db.begin(), level_db.end());
  }
  for (std::size_t k = 0; k < level_db.size(); ++k) max_db_[k] = std::max(max_db_[k], level_db[k]);
  if (mode_ == Averaging::kOff) {
    averaged_ = 1;
    return {level_db.begin(), level_db.end()};
  }
  std::vector<double> power(level_db.size());
  std::transform(level_db.begin(), level_db.end(), power.begin(), power_of);
  if (sum_.empty()) sum_.assign(power.size(), 0.0);
  std::vector<double> out(power.size());
  if (mode_ == Averaging::kCount) {
    for (std::size_t k = 0; k < power.size(); ++k) sum_[k] += power[k];
    recent_.push_back(std::move(power));
    if (recent_.size() > count_) {
      for (std::size_t k = 0; k < sum_.size(); ++k) sum_[k] -= recent_.front()[k];
      recent_.pop_front();
    }
    averaged_ = recent_.size();
    for (std::size_t k = 0; k < out.size(); ++k)
      out[k] = db_of(std::max(sum_[k], 0.0) / static_cast<double>(averaged_));
    return out;
  }
  // Exponential: until count spectra have come, the plain mean of those there are,
  // so the first spectra are not pulled towards zero.
  averaged_ = std::min(averaged_ + 1, count_);
  const double weight = 1.0 / static_cast<double>(averaged_);
  for (std::size_t k = 0; k < out.size(); ++k) {
    sum_[k] += weight * (power[k] - sum_[k]);
    out[k] = db_of(sum_[k]);
  }
  return out;
}

}  // namespace analysis
