// Shaping one 5060-symbol bit frame: the fast kernel, the per-sample
// reference, and a plain copy of the same output bytes (the memory limit).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "frame.h"
#include "shaping.h"

namespace {

constexpr std::int16_t kInterpolFac = 8;

struct Frame {
  std::vector<std::uint8_t> bits = std::vector<std::uint8_t>(bitfeed::kFrameLength);
  std::vector<std::int16_t> samples = std::vector<std::int16_t>(bitfeed::kFrameLength * kInterpolFac);
  Frame() { bitfeed::fill_bit_frame(bits.data()); }
};

void set_rates(benchmark::State& state, const Frame& frame) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frame.samples.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.samples.size() * 2));
}

void BM_ShapeFast(benchmark::State& state) {
  Frame frame;
  for (auto _ : state) {
    wavemold::shape_symbols(frame.bits, 2047, -2047, 1, kInterpolFac, frame.samples);
    benchmark::DoNotOptimize(frame.samples.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, frame);
}

void BM_ShapeReference(benchmark::State& state) {
  Frame frame;
  for (auto _ : state) {
    wavemold::shape_symbols_reference(frame.bits, 2047, -2047, 1, kInterpolFac, frame.samples);
    benchmark::DoNotOptimize(frame.samples.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, frame);
}

void BM_PlainCopy(benchmark::State& state) {
  Frame frame;
  const std::vector<std::int16_t> source(frame.samples.size(), 7);
  for (auto _ : state) {
    std::memcpy(frame.samples.data(), source.data(), source.size() * sizeof(std::int16_t));
    benchmark::DoNotOptimize(frame.samples.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, frame);
}

BENCHMARK(BM_ShapeFast);
BENCHMARK(BM_ShapeReference);
BENCHMARK(BM_PlainCopy);

}  // namespace

BENCHMARK_MAIN();
