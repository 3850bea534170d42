// Kernels and baselines timed in a process of their own: one thread, no ORB,
// optionally pinned to one core, so nothing else in the process shares the
// CPU or the caches with them.
//   kernel_probe CORE shape KIND N RUNS [PATH]
//                                        the shaping step on a packet of KIND at interpol_fac N
//                                        against its baseline: a copy of the output while the
//                                        copy's source and output fit the core's second-level
//                                        cache together, a fill of the output beyond it
//   kernel_probe CORE sweep KIND A B [PATH]
//                                        the same, briefly, at every interpol_fac A..B
//   kernel_probe CORE reference N RUNS   the per-sample reference against the fast step (a frame)
//   kernel_probe CORE write-lines K      the bare write loop: K times the lines of one shaped
//                                        frame to standard output, one write(2) each
//   kernel_probe CORE write-blocks K     the same bytes in 64 KiB writes
// CORE is a CPU number, or "-" for no pinning. KIND is one of random, alternating,
// runs, frame, zeros, mixed. PATH picks the step's code as a CPU of that kind
// would run it: fastest (the default: all this CPU has), without-vbmi, without-avx512,
// common (SSE2 on x86) or portable. shape and reference print one line
// "baseline copy|fill|step" and then, per run, "run ROW_NS BASELINE_NS":
// nanoseconds per call; sweep prints "factor N RATIO" per interpol_fac, the
// median of three brief runs. The write modes print "seconds S" on standard
// error when done.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/symbol_kinds.h"
#include "bitfeed/frame.h"
#include "support/line_output.h"
#include "wavemold/shaping.h"

namespace {

using Clock = std::chrono::steady_clock;

// Page-aligned samples, so that the output and the copy's source sit at the
// same offset in their pages in every run (malloc's placement otherwise
// varies with the sizes, and so does a copy's speed).
struct PageBuffer {
  struct Free {
    void operator()(std::int16_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::int16_t, Free> data;
  std::size_t size;
  explicit PageBuffer(std::size_t samples, std::int16_t value)
      : data(static_cast<std::int16_t*>(
            std::aligned_alloc(4096, (samples * sizeof(std::int16_t) + 4095) / 4096 * 4096))),
        size(samples) {
    std::fill_n(data.get(), samples, value);  // every page touched before any timing
  }
  std::span<std::int16_t> span() const { return {data.get(), size}; }
};

// Nanoseconds per call of the row and of the baseline, from `slices` slices of
// each taken in turn: a disturbance of a few milliseconds falls on both.
struct Timing {
  double row_ns, baseline_ns;
};

Timing interleaved(const std::function<void()>& row, const std::function<void()>& baseline,
                   int slices, std::chrono::microseconds slice) {
  double row_s = 0, baseline_s = 0;
  long row_calls = 0, baseline_calls = 0;
  const auto time = [&](const std::function<void()>& work, double& total, long& calls) {
    const auto start = Clock::now();
    auto now = start;
    do {
      work();
      ++calls;
      now = Clock::now();
    } while (now - start < slice);
    total += std::chrono::duration<double>(now - start).count();
  };
  for (int s = 0; s < slices; ++s) {
    time(row, row_s, row_calls);
    time(baseline, baseline_s, baseline_calls);
  }
  return {1e9 * row_s / static_cast<double>(row_calls),
          1e9 * baseline_s / static_cast<double>(baseline_calls)};
}

std::size_t second_level_cache_bytes() {
  const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{1} << 20;
}

// The shaping step and its baseline on one packet at one interpol_fac, both
// writing the same page-aligned output.
class ShapingProbe {
 public:
  ShapingProbe(const std::vector<std::uint8_t>& bits, int interpol_fac,
               wavemold::ShapingPath path = wavemold::ShapingPath::kFastest)
      : bits_(bits),
        path_(path),
        factor_(static_cast<std::int16_t>(interpol_fac)),
        out_(wavemold::shaped_length(bits.size(), interpol_fac), 0),
        source_(out_.size, 3),
        bytes_(out_.size * sizeof(std::int16_t)),
        fill_(2 * bytes_ > second_level_cache_bytes()) {
    shape();  // warm the caches and the branch predictors
    baseline();
  }

  const char* baseline_name() const { return fill_ ? "fill" : "copy"; }

  void shape() {
    wavemold::shape_symbols(bits_, 2047, -2047, 1, factor_, out_.span(), path_);
    sink_ = out_.data.get()[out_.size - 1];
  }
  void reference() {
    wavemold::shape_symbols_reference(bits_, 2047, -2047, 1, factor_, out_.span());
    sink_ = out_.data.get()[out_.size - 1];
  }
  void baseline() {
    if (fill_)
      std::memset(out_.data.get(), ++round_ & 0x7F, bytes_);
    else
      std::memcpy(out_.data.get(), source_.data.get(), bytes_);
    sink_ = out_.data.get()[out_.size - 1];
  }

 private:
  std::vector<std::uint8_t> bits_;
  wavemold::ShapingPath path_;
  std::int16_t factor_;
  PageBuffer out_, source_;
  std::size_t bytes_;
  bool fill_;
  int round_ = 0;
  volatile std::int16_t sink_ = 0;  // keeps the output alive for the optimiser
};

constexpr int kSlices = 8;
constexpr auto kSlice = std::chrono::milliseconds(5);

wavemold::ShapingPath path_named(const std::string& name) {
  if (name == "fastest") return wavemold::ShapingPath::kFastest;
  if (name == "without-vbmi") return wavemold::ShapingPath::kWithoutVbmi;
  if (name == "without-avx512") return wavemold::ShapingPath::kWithoutAvx512;
  if (name == "common") return wavemold::ShapingPath::kCommon;
  if (name == "portable") return wavemold::ShapingPath::kPortable;
  throw std::invalid_argument("unknown path " + name);
}

void shaping(const std::string& kind, int interpol_fac, int runs, wavemold::ShapingPath path) {
  ShapingProbe probe(bench::symbol_kind(kind).make(), interpol_fac, path);
  std::printf("baseline %s\n", probe.baseline_name());
  for (int run = 0; run < runs; ++run) {
    const Timing t =
        interleaved([&] { probe.shape(); }, [&] { probe.baseline(); }, kSlices, kSlice);
    std::printf("run %.1f %.1f\n", t.row_ns, t.baseline_ns);
  }
}

void reference(int interpol_fac, int runs) {
  ShapingProbe probe(bench::symbol_kind("frame").make(), interpol_fac);
  std::printf("baseline step\n");
  for (int run = 0; run < runs; ++run) {
    const Timing t = interleaved([&] { probe.reference(); }, [&] { probe.shape(); }, 2,
                                 std::chrono::milliseconds(20));
    std::printf("run %.1f %.1f\n", t.row_ns, t.baseline_ns);
  }
}

void sweep(const std::string& kind, int from, int to, wavemold::ShapingPath path) {
  const auto bits = bench::symbol_kind(kind).make();
  for (int n = from; n <= to; ++n) {
    ShapingProbe probe(bits, n, path);
    double ratios[3];
    for (double& ratio : ratios) {
      const Timing t = interleaved([&] { probe.shape(); }, [&] { probe.baseline(); }, 2,
                                   std::chrono::microseconds(1000));
      ratio = t.row_ns / t.baseline_ns;
    }
    std::sort(std::begin(ratios), std::end(ratios));
    std::printf("factor %d %.4f\n", n, ratios[1]);
  }
}

// The lines symdump prints for `packets` shaped frames.
std::vector<std::string> frame_lines() {
  const auto bits = bench::symbol_kind("frame").make();
  std::vector<std::int16_t> samples(wavemold::shaped_length(bits.size(), 8));
  wavemold::shape_symbols(bits, 2047, -2047, 1, 8, samples);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < samples.size(); ++i)
    lines.push_back("Symbol " + std::to_string(i) + ": " + std::to_string(samples[i]) + "\n");
  return lines;
}

void report_seconds(Clock::time_point start) {
  std::fprintf(stderr, "seconds %.6f\n",
               std::chrono::duration<double>(Clock::now() - start).count());
}

void write_lines(int packets) {
  const auto lines = frame_lines();
  const auto start = Clock::now();
  for (int packet = 0; packet < packets; ++packet)
    for (const auto& line : lines)
      if (!support::write_all(1, line.data(), line.size())) return;
  report_seconds(start);
}

// What a relay that gathers the lines into large writes can reach at best.
void write_blocks(int packets) {
  std::string text;
  for (const auto& line : frame_lines()) text += line;
  constexpr std::size_t kPiece = 64 * 1024;
  const auto start = Clock::now();
  for (int packet = 0; packet < packets; ++packet)
    for (std::size_t at = 0; at < text.size(); at += kPiece)
      if (!support::write_all(1, text.data() + at, std::min(kPiece, text.size() - at))) return;
  report_seconds(start);
}

void pin(const char* core) {
  if (std::strcmp(core, "-") == 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(std::atoi(core), &set);
  sched_setaffinity(0, sizeof set, &set);  // unpinned if the core is not ours
}

int usage() {
  std::fprintf(stderr,
               "usage: kernel_probe CORE shape KIND N RUNS [PATH] | CORE sweep KIND A B [PATH] |\n"
               "       CORE reference N RUNS | CORE write-lines K | CORE write-blocks K\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) return usage();
  pin(argv[1]);
  const std::string mode = argv[2];
  try {
    if (mode == "write-lines") {
      write_lines(std::atoi(argv[3]));
    } else if (mode == "write-blocks") {
      write_blocks(std::atoi(argv[3]));
    } else if (mode == "reference" && argc == 5) {
      reference(std::atoi(argv[3]), std::atoi(argv[4]));
    } else if (mode == "shape" && (argc == 6 || argc == 7)) {
      shaping(argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
              path_named(argc == 7 ? argv[6] : "fastest"));
    } else if (mode == "sweep" && (argc == 6 || argc == 7)) {
      sweep(argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
            path_named(argc == 7 ? argv[6] : "fastest"));
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kernel_probe: %s\n", error.what());
    return 1;
  }
  return 0;
}
