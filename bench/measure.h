#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What every row of the benchmark table is made of: medians and spreads of
// runs, and the table itself.
namespace bench {

constexpr int kRuns = 7;    // runs per row, row and baseline alternating
constexpr int kSlices = 5;  // turns of row and baseline within one run of paired()

struct Stats {
  double median = 0, low = 0, high = 0;
};

Stats collect(std::vector<double> values);

// 1234567 -> "1.23 M"
std::string human(double value);
// "1.23 Munit (1.01 M–1.40 M)"
std::string shown(const Stats& s, const std::string& unit);
// "12.3 ms (11.0–15.2)"
std::string milliseconds(const Stats& s);
std::string fixed(double value, int decimals);

// Seconds per call of work, repeated for at least span.
double seconds_per_call(const std::function<void()>& work, std::chrono::milliseconds span);

// A row and its baseline run alternately in this process, after a warm-up,
// each run kSlices turns of both, span long for each: rates (items per
// second) of both and the per-run ratio row/baseline.
struct Pair {
  Stats row, baseline, ratio;
};
Pair paired(double items_per_call, std::chrono::milliseconds span, const std::function<void()>& row,
            const std::function<void()>& baseline);
Stats rate(double items_per_call, std::chrono::milliseconds span,
           const std::function<void()>& work);

enum class Verdict { kMet, kMissed, kNone };
inline Verdict verdict(bool met) { return met ? Verdict::kMet : Verdict::kMissed; }

// The markdown table; each row is printed as it is added.
class Table {
 public:
  void add(const std::string& what, const std::string& measured, const std::string& baseline,
           const std::string& ratio, const std::string& target, Verdict verdict);
  const std::vector<std::string>& rows() const { return rows_; }
  static std::string header();

 private:
  std::vector<std::string> rows_;
};

}  // namespace bench
