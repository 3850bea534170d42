#include "analysis/waterfall.h"

#include <algorithm>

namespace analysis {

Waterfall::Waterfall(std::size_t rows, std::size_t columns)
    : max_rows_(std::max<std::size_t>(rows, 1)), columns_(std::max<std::size_t>(columns, 1)) {}

void Waterfall::clear() {
  rows_.clear();
  bins_ = 0;
}

std::size_t Waterfall::bins_per_column() const {
  return bins_ == 0 ? 0 : (bins_ + columns_ - 1) / columns_;
}

void Waterfall::add(std::span<const double> level_db) {
  if (level_db.empty()) return;
  if (level_db.size() != bins_) {
    clear();
    bins_ = level_db.size();
  }
  const std::size_t group = bins_per_column();
  std::vector<float> row;
  for (std::size_t first = 0; first < bins_; first += group) {
    const auto begin = level_db.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = level_db.begin() + static_cast<std::ptrdiff_t>(std::min(first + group, bins_));
    row.push_back(static_cast<float>(*std::max_element(begin, end)));
  }
  rows_.push_front(std::move(row));
  if (rows_.size() > max_rows_) rows_.pop_back();
}

double Waterfall::lowest_db() const {
  if (rows_.empty()) return 0;
  float lowest = rows_.front().front();
  for (const auto& row : rows_)
    lowest = std::min(lowest, *std::min_element(row.begin(), row.end()));
  return lowest;
}

double Waterfall::highest_db() const {
  if (rows_.empty()) return 0;
  float highest = rows_.front().front();
  for (const auto& row : rows_)
    highest = std::max(highest, *std::max_element(row.begin(), row.end()));
  return highest;
}

}  // namespace analysis
