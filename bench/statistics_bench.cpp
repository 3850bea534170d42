// What the port statistics add to each packet: one traffic count (a clock read
// and a few additions under a lock) on every port it passes, and one delivery
// count per connection. Compare with the time of one transport call in the
// chainbench table (some hundred microseconds on loopback).
#include <benchmark/benchmark.h>

#include "framework/port_statistics.h"

namespace {

void BM_TrafficRecord(benchmark::State& state) {
  sca::TrafficCounter counter;
  for (auto _ : state) counter.record(5060, 5060, 1);
  benchmark::DoNotOptimize(counter.snapshot().packets);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrafficRecord);

void BM_DeliveryCounted(benchmark::State& state) {
  sca::DeliveryCounter counter;
  int delivered = 0;
  for (auto _ : state) sca::port_statistics::counted(counter, [&] { ++delivered; });
  benchmark::DoNotOptimize(delivered);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliveryCounted);

}  // namespace

BENCHMARK_MAIN();
