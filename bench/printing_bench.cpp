// symdump's printing, lines per second, against the bare loop that writes the
// same lines with one write(2) each: the limit a flush per line sets.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "symdump/print_samples.h"

namespace {

constexpr std::size_t kPacket = 40480;  // one shaped bit frame

std::vector<std::int16_t> samples() {
  std::vector<std::int16_t> out(kPacket);
  // A fixed multiplicative scramble, so both benchmarks print the same values, of mixed sign and
  // length. Bits 16 to 31 of the product become the sample: i = 1 gives 0x9E37, which is -25033 as
  // a signed 16-bit value.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>((i * 2654435761u) >> 16);
  return out;
}

int open_target(int which) {
  if (which == 0) return open("/dev/null", O_WRONLY);
  char path[] = "/tmp/printing-bench-XXXXXX";
  const int fd = mkstemp(path);
  // The name goes at once, but the file lives until its descriptor is closed, so nothing is left
  // behind even if the run is cut short.
  unlink(path);
  return fd;
}

const char* target_name(int which) { return which == 0 ? "/dev/null" : "file"; }

void BM_SymdumpPrinting(benchmark::State& state) {
  const auto packet = samples();
  const int fd = open_target(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    symdump::print_samples(fd, packet);
    // Rewinding makes each pass overwrite the same bytes, so the file stays one packet long
    // however many iterations run.
    if (state.range(0) != 0) lseek(fd, 0, SEEK_SET);
  }
  close(fd);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPacket));
  state.SetLabel(target_name(static_cast<int>(state.range(0))));
}

void BM_BareWriteLoop(benchmark::State& state) {
  const auto packet = samples();
  std::vector<std::string> lines;
  // The lines are formatted before timing starts, so the loop below measures the writes alone.
  for (std::size_t i = 0; i < packet.size(); ++i)
    lines.push_back("Symbol " + std::to_string(i) + ": " + std::to_string(packet[i]) + "\n");
  const int fd = open_target(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    if (state.range(0) != 0) lseek(fd, 0, SEEK_SET);
  }
  close(fd);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPacket));
  state.SetLabel(target_name(static_cast<int>(state.range(0))));
}

// Argument 0 selects /dev/null and 1 the temporary file, as open_target() reads them.
BENCHMARK(BM_SymdumpPrinting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWriteLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
