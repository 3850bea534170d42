#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

// The spectrogram: the latest spectra as rows of a fixed number of columns
// (each column the strongest bin of its group, so narrow lines stay visible),
// newest first, with the dB range they span for the colour scale.
namespace analysis {

class Waterfall {
 public:
  Waterfall(std::size_t rows, std::size_t columns);

  // A spectrum of another length than the rows held starts afresh.
  void add(std::span<const double> level_db);
  void clear();

  const std::deque<std::vector<float>>& rows() const { return rows_; }  // newest first
  std::size_t bins() const { return bins_; }  // of the spectra the rows come from
  std::size_t bins_per_column() const;
  double lowest_db() const;  // over every row held; 0 when none
  double highest_db() const;

 private:
  const std::size_t max_rows_, columns_;
  std::size_t bins_ = 0;
  std::deque<std::vector<float>> rows_;
};

}  // namespace analysis
