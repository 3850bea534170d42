// Shaping one 5060-symbol bit frame: the fast kernel, the per-sample
// reference, and a plain copy of the same output bytes (the memory limit).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bitfeed/frame.h"
#include "wavemold/shaping.h"

namespace {

constexpr std::int16_t kInterpolFac = 8;

struct Frame {
  std::vector<std::uint8_t> bits = std::vector<std::uint8_t>(bitfeed::kFrameLength);
  std::vector<std::int16_t> samples =
      std::vector<std::int16_t>(bitfeed::kFrameLength * kInterpolFac);
  Frame() { bitfeed::fill_bit_frame(bits.data()); }
};

void set_rates(benchmark::State& state, const Frame& frame) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frame.samples.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.samples.size() * 2));
}

// Times one way of filling the frame's output, the frame built outside the loop.
template <class Fill>
void time_fill(benchmark::State& state, Fill fill) {
  Frame frame;
  for (auto _ : state) {
    fill(frame);
    benchmark::DoNotOptimize(frame.samples.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, frame);
}

void BM_ShapeFast(benchmark::State& state) {
  time_fill(state, [](Frame& f) {
    wavemold::shape_symbols(f.bits, 2047, -2047, 1, kInterpolFac, f.samples);
  });
}

void BM_ShapeReference(benchmark::State& state) {
  time_fill(state, [](Frame& f) {
    wavemold::shape_symbols_reference(f.bits, 2047, -2047, 1, kInterpolFac, f.samples);
  });
}

void BM_PlainCopy(benchmark::State& state) {
  const std::vector<std::int16_t> source(bitfeed::kFrameLength * kInterpolFac, 7);
  time_fill(state, [&](Frame& f) {
    std::memcpy(f.samples.data(), source.data(), source.size() * sizeof(std::int16_t));
  });
}

BENCHMARK(BM_ShapeFast);
BENCHMARK(BM_ShapeReference);
BENCHMARK(BM_PlainCopy);

}  // namespace

BENCHMARK_MAIN();
