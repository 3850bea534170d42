/*
 * Times callables and turns the results into text for a markdown table. Both rate() and paired()
 * build on seconds_per_call() and pass one figure per run to collect(), which reduces them to
 * median, lowest and highest. The formatting functions make strings of those, and Table::add joins
 * such strings into a row, which it prints and keeps.
 */
#include "bench/measure.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace bench {

Stats collect(std::vector<double> values) {
  // Empty input gives zeros. Otherwise the index size / 2 picks the median: 3 of seven values, or
  // the upper of the middle two for an even count.
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

double seconds_per_call(const std::function<void()>& work, std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  long calls = 0;
  const auto start = Clock::now();
  // The work runs before the clock is checked, so calls is at least 1 even for a zero span, and
  // the division below is defined.
  do {
    work();
    ++calls;
  } while (Clock::now() - start < span);
  return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(calls);
}

namespace {

double one_run(double items_per_call, std::chrono::milliseconds span,
               const std::function<void()>& work) {
  return items_per_call / seconds_per_call(work, span);
}

}  // namespace

Pair paired(double items_per_call, std::chrono::milliseconds span, const std::function<void()>& row,
            const std::function<void()>& baseline) {
  // Warm: connections made, buffers grown, caches and the CPU's clock settled.
  seconds_per_call(row, span / 4);
  seconds_per_call(baseline, span / 4);
  // A run is kSlices slices of each in turn, so that a burst of other work on
  // the machine falls on both rather than on one of them; its ratio is taken
  // over the run.
  const auto slice = span / kSlices;
  std::vector<double> rows, baselines, ratios;
  for (int run = 0; run < kRuns; ++run) {
    double row_seconds = 0, baseline_seconds = 0;
    for (int s = 0; s < kSlices; ++s) {
      row_seconds += seconds_per_call(row, slice);
      baseline_seconds += seconds_per_call(baseline, slice);
    }
    // Each sum adds one seconds-per-call figure per slice, so slices weigh equally however many
    // calls they held: 100 items at 1, 1, 1, 1 and 2 seconds give 500 / 6, about 83 per second.
    rows.push_back(items_per_call * kSlices / row_seconds);
    baselines.push_back(items_per_call * kSlices / baseline_seconds);
    ratios.push_back(rows.back() / baselines.back());
  }
  return {collect(rows), collect(baselines), collect(ratios)};
}

Stats rate(double items_per_call, std::chrono::milliseconds span,
           const std::function<void()>& work) {
  // One untimed call, so that first-call costs stay out of the first run.
  work();
  std::vector<double> rates;
  for (int run = 0; run < kRuns; ++run) rates.push_back(one_run(items_per_call, span, work));
  return collect(rates);
}

std::string human(double value) {
  char text[64];
  // The prefix is chosen before rounding, so 999999 prints as "1000.00 k".
  if (value >= 1e9)
    std::snprintf(text, sizeof text, "%.2f G", value / 1e9);
  else if (value >= 1e6)
    std::snprintf(text, sizeof text, "%.2f M", value / 1e6);
  else if (value >= 1e3)
    std::snprintf(text, sizeof text, "%.2f k", value / 1e3);
  else
    std::snprintf(text, sizeof text, "%.3g ", value);
  return text;
}

std::string shown(const Stats& s, const std::string& unit) {
  return human(s.median) + unit + " (" + human(s.low) + "–" + human(s.high) + ")";
}

std::string milliseconds(const Stats& s) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f ms (%.1f–%.1f)", s.median, s.low, s.high);
  return text;
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Table::header() {
  return "| row | measured: median (spread over " + std::to_string(kRuns) +
         " runs) | baseline, same run | ratio | target | met |\n|---|---|---|---|---|---|";
}

void Table::add(const std::string& what, const std::string& measured, const std::string& baseline,
                const std::string& ratio, const std::string& target, Verdict verdict) {
  const char* mark = verdict == Verdict::kMet ? "✓" : verdict == Verdict::kMissed ? "✗" : "—";
  rows_.push_back("| " + what + " | " + measured + " | " + baseline + " | " + ratio + " | " +
                  target + " | " + mark + " |");
  // std::endl flushes, so a finished row shows while later ones are still being measured.
  std::cout << rows_.back() << std::endl;
}

}  // namespace bench
