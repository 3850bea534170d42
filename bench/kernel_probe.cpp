// Kernels and baselines timed in a process of their own: one thread, no ORB,
// optionally pinned to one core, so nothing else in the process shares the
// CPU or the caches with them.
//   kernel_probe CORE shape N RUNS      the shaping step on a bit frame at interpol_fac N
//                                       against its baseline: a copy of the output, or a
//                                       fill of it once it is larger than the core's
//                                       second-level cache
//   kernel_probe CORE random N RUNS     the same on random bits
//   kernel_probe CORE reference N RUNS  the per-sample reference against the fast step
//   kernel_probe CORE write-lines K     the bare write loop: K times the lines of one
//                                       shaped frame to standard output, one write(2) each
// CORE is a CPU number, or "-" for no pinning. The timed modes print one line
// "baseline copy|fill|step" and then, per run (row and baseline alternating),
// "run ROW_NS BASELINE_NS": nanoseconds per call. write-lines prints
// "seconds S" on standard error when done.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "bitfeed/frame.h"
#include "support/line_output.h"
#include "wavemold/shaping.h"

namespace {

using Clock = std::chrono::steady_clock;

void alternate(const std::function<void()>& row, const std::function<void()>& baseline, int runs) {
  constexpr auto kSpan = std::chrono::milliseconds(40);
  row();  // warm the caches and the page tables
  baseline();
  for (int run = 0; run < runs; ++run) {
    const double row_ns = 1e9 * bench::seconds_per_call(row, kSpan);
    const double baseline_ns = 1e9 * bench::seconds_per_call(baseline, kSpan);
    std::printf("run %.1f %.1f\n", row_ns, baseline_ns);
  }
}

std::vector<std::uint8_t> symbols(bool random) {
  std::vector<std::uint8_t> bits(bitfeed::kFrameLength);
  if (!random) {
    bitfeed::fill_bit_frame(bits.data());
    return bits;
  }
  std::mt19937 generator(17);
  for (auto& bit : bits) bit = static_cast<std::uint8_t>(generator() & 1);
  return bits;
}

std::size_t second_level_cache_bytes() {
  const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{1} << 20;
}

void shaping(const std::string& mode, int interpol_fac, int runs) {
  const auto bits = symbols(mode == "random");
  const auto factor = static_cast<std::int16_t>(interpol_fac);
  std::vector<std::int16_t> out(wavemold::shaped_length(bits.size(), interpol_fac));
  std::vector<std::int16_t> source(out.size(), 3);
  volatile std::int16_t sink = 0;  // keeps the output alive for the optimiser
  const auto fast = [&] {
    wavemold::shape_symbols(bits, 2047, -2047, 1, factor, out);
    sink = out.back();
  };
  if (mode == "reference") {
    std::printf("baseline step\n");
    alternate([&] { wavemold::shape_symbols_reference(bits, 2047, -2047, 1, factor, out); }, fast,
              runs);
    return;
  }
  const std::size_t bytes = out.size() * sizeof(std::int16_t);
  const bool beyond_cache = bytes > second_level_cache_bytes();
  std::printf("baseline %s\n", beyond_cache ? "fill" : "copy");
  int round = 0;
  alternate(
      fast,
      [&] {
        if (beyond_cache)
          std::memset(out.data(), ++round & 0x7F, bytes);
        else
          std::memcpy(out.data(), source.data(), bytes);
        sink = out.back();
      },
      runs);
}

void write_lines(int packets) {
  const auto bits = symbols(false);
  std::vector<std::int16_t> samples(wavemold::shaped_length(bits.size(), 8));
  wavemold::shape_symbols(bits, 2047, -2047, 1, 8, samples);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < samples.size(); ++i)
    lines.push_back("Symbol " + std::to_string(i) + ": " + std::to_string(samples[i]) + "\n");
  const auto start = Clock::now();
  for (int packet = 0; packet < packets; ++packet)
    for (const auto& line : lines)
      if (!support::write_all(1, line.data(), line.size())) return;
  std::fprintf(stderr, "seconds %.6f\n",
               std::chrono::duration<double>(Clock::now() - start).count());
}

void pin(const char* core) {
  if (std::strcmp(core, "-") == 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(std::atoi(core), &set);
  sched_setaffinity(0, sizeof set, &set);  // unpinned if the core is not ours
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: kernel_probe CORE shape|random|reference N RUNS | CORE write-lines K\n");
    return 2;
  }
  pin(argv[1]);
  const std::string mode = argv[2];
  if (mode == "write-lines") {
    write_lines(std::atoi(argv[3]));
    return 0;
  }
  if (argc < 5) return 2;
  shaping(mode, std::atoi(argv[3]), std::atoi(argv[4]));
  return 0;
}
