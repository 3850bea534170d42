// The shaping step at several interpol_fac on a bit frame, beside a plain copy
// of its output (a fill once the output outgrows the core's own cache), both
// timed in kernel_probe: one thread, no ORB, pinned to an idle core.
#include <sstream>
#include <stdexcept>

#include "bench/processes.h"
#include "bench/rows.h"
#include "bitfeed/frame.h"

namespace bench {

namespace {

struct ProbeRuns {
  std::string baseline;  // copy, fill or step
  std::vector<double> row_ns, baseline_ns, ratios;
};

ProbeRuns probe(const Context& context, const std::string& mode, int interpol_fac) {
  ProbeRuns runs;
  for (const auto& line :
       output_of("kernel_probe", {std::to_string(context.cores[0]), mode,
                                  std::to_string(interpol_fac), std::to_string(kRuns)})) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "baseline") {
      fields >> runs.baseline;
    } else if (word == "run") {
      double row = 0, baseline = 0;
      fields >> row >> baseline;
      runs.row_ns.push_back(row);
      runs.baseline_ns.push_back(baseline);
      runs.ratios.push_back(row / baseline);
    }
  }
  if (runs.ratios.empty()) throw std::runtime_error("kernel_probe gave no runs");
  return runs;
}

Stats rates(const std::vector<double>& ns, double items) {
  std::vector<double> per_second;
  for (const double t : ns) per_second.push_back(items / t * 1e9);
  return collect(per_second);
}

// Small factors put the output in the first-level cache, where a copy is
// nearly free: there the target is a rate, beyond them a share of the copy.
constexpr int kRateTargetUpTo = 3;
constexpr double kRateTarget = 2e9;
constexpr double kTimeTarget = 2.0;

void frame_row(Table& table, const Context& context, int interpol_fac) {
  const ProbeRuns runs = probe(context, "shape", interpol_fac);
  const double samples = static_cast<double>(bitfeed::kFrameLength) * interpol_fac;
  const Stats rate = rates(runs.row_ns, samples);
  const Stats ratio = collect(runs.ratios);
  const std::string ratio_text = fixed(ratio.median, 2) + "× the " + runs.baseline + "'s time";
  const bool by_rate = interpol_fac <= kRateTargetUpTo;
  table.add("shaping a bit frame, interpol_fac " + std::to_string(interpol_fac),
            shown(rate, "samples/s"),
            "plain " + runs.baseline + " " + shown(rates(runs.baseline_ns, samples), "samples/s"),
            ratio_text, by_rate ? "≥ 2 Gsamples/s" : "≤ 2× the " + runs.baseline + "'s time",
            verdict(by_rate ? rate.median >= kRateTarget : ratio.median <= kTimeTarget));
}

}  // namespace

void shaping_rows(Table& table, const Context& context) {
  for (const int interpol_fac : {1, 2, 3, 8, 17, 64, 1024}) frame_row(table, context, interpol_fac);

  const double samples = static_cast<double>(bitfeed::kFrameLength) * 8;
  const ProbeRuns random = probe(context, "random", 8);
  table.add("shaping random bits (no runs to repeat), interpol_fac 8",
            shown(rates(random.row_ns, samples), "samples/s"),
            "plain copy " + shown(rates(random.baseline_ns, samples), "samples/s"),
            fixed(collect(random.ratios).median, 2) + "× the copy's time", "—", Verdict::kNone);
  const ProbeRuns reference = probe(context, "reference", 8);
  table.add("shaping a bit frame: per-sample reference, interpol_fac 8",
            shown(rates(reference.row_ns, samples), "samples/s"),
            "fast step " + shown(rates(reference.baseline_ns, samples), "samples/s"),
            fixed(collect(reference.ratios).median, 1) + "× the fast step's time", "—",
            Verdict::kNone);
}

}  // namespace bench
