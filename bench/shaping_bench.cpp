// Shaping one packet of each input kind at several interpol_fac: the fast
// kernel beside a plain copy of the same output bytes (the memory limit), and
// the per-sample reference on a bit frame. Arguments: input kind, interpol_fac.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/symbol_kinds.h"
#include "wavemold/shaping.h"

namespace {

struct Packet {
  std::vector<std::uint8_t> bits;
  std::int16_t interpol_fac;
  std::vector<std::int16_t> samples;
  Packet(const benchmark::State& state)
      : bits(bench::kSymbolKinds[state.range(0)].make()),
        interpol_fac(static_cast<std::int16_t>(state.range(1))),
        samples(wavemold::shaped_length(bits.size(), interpol_fac)) {}
};

// Times one way of filling the packet's output, the packet built outside the loop.
template <class Fill>
void time_fill(benchmark::State& state, Fill fill) {
  Packet packet(state);
  state.SetLabel(bench::kSymbolKinds[state.range(0)].label);
  for (auto _ : state) {
    fill(packet);
    benchmark::DoNotOptimize(packet.samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * packet.samples.size()));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * packet.samples.size() * 2));
}

void BM_ShapeFast(benchmark::State& state) {
  time_fill(state, [](Packet& p) {
    wavemold::shape_symbols(p.bits, 2047, -2047, 1, p.interpol_fac, p.samples);
  });
}

// What a CPU with AVX-512BW but no VBMI runs.
void BM_ShapeWithoutVbmi(benchmark::State& state) {
  time_fill(state, [](Packet& p) {
    wavemold::shape_symbols(p.bits, 2047, -2047, 1, p.interpol_fac, p.samples,
                            wavemold::ShapingPath::kWithoutVbmi);
  });
}

// What a CPU with AVX2 but no AVX-512BW runs.
void BM_ShapeWithoutAvx512(benchmark::State& state) {
  time_fill(state, [](Packet& p) {
    wavemold::shape_symbols(p.bits, 2047, -2047, 1, p.interpol_fac, p.samples,
                            wavemold::ShapingPath::kWithoutAvx512);
  });
}

void BM_ShapePortable(benchmark::State& state) {
  time_fill(state, [](Packet& p) {
    wavemold::shape_symbols(p.bits, 2047, -2047, 1, p.interpol_fac, p.samples,
                            wavemold::ShapingPath::kPortable);
  });
}

void BM_ShapeReference(benchmark::State& state) {
  time_fill(state, [](Packet& p) {
    wavemold::shape_symbols_reference(p.bits, 2047, -2047, 1, p.interpol_fac, p.samples);
  });
}

void BM_PlainCopy(benchmark::State& state) {
  std::vector<std::int16_t> source;
  time_fill(state, [&](Packet& p) {
    source.resize(p.samples.size(), 7);
    std::memcpy(p.samples.data(), source.data(), source.size() * sizeof(std::int16_t));
  });
}

void every_kind(benchmark::internal::Benchmark* b) {
  for (long kind = 0; kind < static_cast<long>(std::size(bench::kSymbolKinds)); ++kind)
    for (const long factor : {1, 3, 8, 17, 64, 1024}) b->Args({kind, factor});
}

BENCHMARK(BM_ShapeFast)->Apply(every_kind);
BENCHMARK(BM_ShapeWithoutVbmi)->Apply(every_kind);
BENCHMARK(BM_ShapeWithoutAvx512)->Apply(every_kind);
BENCHMARK(BM_ShapePortable)->Apply(every_kind);
BENCHMARK(BM_PlainCopy)->ArgsProduct({{0}, {1, 3, 8, 17, 64, 1024}});
BENCHMARK(BM_ShapeReference)->Args({3, 8});  // a bit frame

}  // namespace

BENCHMARK_MAIN();
