#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

// Successive power spectra averaged as a spectrum analyser does: over the
// last `count` spectra, or exponentially with weight 1/count for the newest;
// in power, not in dB, so the noise floor keeps its level and loses its
// variance. Beside it, the max hold: every bin's highest level so far.
namespace analysis {

enum class Averaging { kOff, kCount, kExponential };

class SpectrumAverage {
 public:
  // Starts afresh (and the max hold too).
  void set(Averaging mode, std::size_t count);

  // Adds one spectrum in dB and returns the average in dB. A spectrum of
  // another length starts afresh.
  std::vector<double> add(std::span<const double> level_db);

  std::size_t averaged() const { return averaged_; }               // spectra in the average
  const std::vector<double>& max_hold() const { return max_db_; }  // in dB
  void clear();

 private:
  Averaging mode_ = Averaging::kOff;
  std::size_t count_ = 1;
  std::deque<std::vector<double>> recent_;  // in power, newest last (count mode)
  std::vector<double> sum_;                 // their sum, or the exponential average
  std::vector<double> max_db_;
  std::size_t averaged_ = 0;
};

}  // namespace analysis
