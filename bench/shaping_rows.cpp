// The shaping step on every input kind at several interpol_fac, beside a plain
// copy of its output (a fill once the copy outgrows the core's second-level
// cache), all timed in kernel_probe: one thread, no ORB, pinned to an idle
// core. A sweep over every interpol_fac from 4 to 1024 finds each kind's worst
// factors, which are then timed in full.
#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "bench/processes.h"
#include "bench/rows.h"
#include "bench/symbol_kinds.h"
#include "bitfeed/frame.h"

namespace bench {

namespace {

struct ProbeRuns {
  std::string baseline;  // copy, fill or step
  std::vector<double> row_ns, baseline_ns, ratios;
};

ProbeRuns probe(const Context& context, const std::vector<std::string>& args) {
  std::vector<std::string> all = {std::to_string(context.cores[0])};
  all.insert(all.end(), args.begin(), args.end());
  ProbeRuns runs;
  for (const auto& line : output_of("kernel_probe", all)) {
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

// path: kernel_probe's name of the code to time ("fastest": all this CPU has).
// Each run is a process of its own: the step's speed beside its copy differs
// more from one process to the next than between runs in one process (the
// same step measured 1.81x and 2.04x the copy in two processes, each steady
// within itself), and a second `make bench` gets new processes, so only
// runs in processes of their own show a spread that the next table falls in.
ProbeRuns shaping(const Context& context, const SymbolKind& kind, int interpol_fac,
                  const std::string& path = "fastest") {
  ProbeRuns all;
  for (int run = 0; run < kRuns; ++run) {
    const ProbeRuns one =
        probe(context, {"shape", kind.name, std::to_string(interpol_fac), "1", path});
    all.baseline = one.baseline;
    all.row_ns.insert(all.row_ns.end(), one.row_ns.begin(), one.row_ns.end());
    all.baseline_ns.insert(all.baseline_ns.end(), one.baseline_ns.begin(), one.baseline_ns.end());
    all.ratios.insert(all.ratios.end(), one.ratios.begin(), one.ratios.end());
  }
  return all;
}

Stats rates(const std::vector<double>& ns, double items) {
  std::vector<double> per_second;
  for (const double t : ns) per_second.push_back(items / t * 1e9);
  return collect(per_second);
}

double samples_at(int interpol_fac) {
  return static_cast<double>(bitfeed::kFrameLength) * interpol_fac;
}

// Up to 3 samples per symbol the output sits in the first-level cache, where a
// copy is nearly free: there the target is a rate, from 4 on a share of the copy.
constexpr int kRateTargetUpTo = 3;
constexpr double kRateTarget = 4e9;
constexpr double kTimeTarget = 2.0;
constexpr int kSweepFrom = 4, kSweepTo = 1024;
constexpr std::size_t kSweepConfirmed = 5;  // worst factors of the sweep timed in full

void add_row(Table& table, const std::string& what, const ProbeRuns& runs, int interpol_fac) {
  const Stats rate = rates(runs.row_ns, samples_at(interpol_fac));
  const Stats ratio = collect(runs.ratios);
  const bool by_rate = interpol_fac <= kRateTargetUpTo;
  table.add(what, shown(rate, "samples/s"),
            "plain " + runs.baseline + " " +
                shown(rates(runs.baseline_ns, samples_at(interpol_fac)), "samples/s"),
            fixed(ratio.median, 2) + "× the " + runs.baseline + "'s time (" + fixed(ratio.low, 2) +
                "–" + fixed(ratio.high, 2) + ")",
            by_rate ? "≥ 4 Gsamples/s" : "≤ 2× the " + runs.baseline + "'s time",
            verdict(by_rate ? rate.median >= kRateTarget : ratio.median <= kTimeTarget));
}

// The sweep's brief ratios, worst first.
std::vector<std::pair<double, int>> swept(const Context& context, const SymbolKind& kind,
                                          const std::string& path) {
  std::vector<std::pair<double, int>> ratios;
  for (const auto& line :
       output_of("kernel_probe", {std::to_string(context.cores[0]), "sweep", kind.name,
                                  std::to_string(kSweepFrom), std::to_string(kSweepTo), path})) {
    std::istringstream fields(line);
    std::string word;
    int factor = 0;
    double ratio = 0;
    if (fields >> word >> factor >> ratio && word == "factor") ratios.emplace_back(ratio, factor);
  }
  if (ratios.size() != kSweepTo - kSweepFrom + 1) throw std::runtime_error("the sweep fell short");
  std::sort(ratios.rbegin(), ratios.rend());
  return ratios;
}

// what_path: how the row names a path other than the fastest ("" for it).
void sweep_row(Table& table, const Context& context, const SymbolKind& kind,
               const std::string& path = "fastest", const std::string& what_path = "") {
  const auto ratios = swept(context, kind, path);
  int worst = 0;
  ProbeRuns worst_runs;
  double worst_median = 0;
  for (std::size_t k = 0; k < kSweepConfirmed; ++k) {
    const int factor = ratios[k].second;
    ProbeRuns runs = shaping(context, kind, factor, path);
    const double median = collect(runs.ratios).median;
    if (median > worst_median) {
      worst_median = median;
      worst = factor;
      worst_runs = std::move(runs);
    }
  }
  add_row(table,
          std::string("shaping ") + what_path + kind.label +
              ", worst of interpol_fac 4..1024 (at " + std::to_string(worst) + ")",
          worst_runs, worst);
}

}  // namespace

void shaping_rows(Table& table, const Context& context) {
  for (const auto& kind : kSymbolKinds) {
    for (const int interpol_fac : {1, 3, 8, 17, 64, 1024})
      add_row(
          table,
          std::string("shaping ") + kind.label + ", interpol_fac " + std::to_string(interpol_fac),
          shaping(context, kind, interpol_fac), interpol_fac);
    sweep_row(table, context, kind);
  }
  // What a CPU with AVX-512BW but no VBMI (Skylake and Cascade Lake servers)
  // and one with AVX2 but no AVX-512BW (many laptops) run, on this one.
  for (const auto& kind : kSymbolKinds)
    sweep_row(table, context, kind, "without-vbmi", "without AVX-512 VBMI, ");
  for (const auto& kind : kSymbolKinds)
    sweep_row(table, context, kind, "without-avx512", "without AVX-512, ");
  const ProbeRuns reference = probe(context, {"reference", "8", std::to_string(kRuns)});
  table.add("shaping a bit frame: per-sample reference, interpol_fac 8",
            shown(rates(reference.row_ns, samples_at(8)), "samples/s"),
            "fast step " + shown(rates(reference.baseline_ns, samples_at(8)), "samples/s"),
            fixed(collect(reference.ratios).median, 1) + "× the fast step's time", "—",
            Verdict::kNone);
}

}  // namespace bench
