// The live scope's costs per shaped frame: what its port spends before
// pushPacket returns (beside a plain copy of the frame, the least any
// receiver spends), and the eye and spectrum worked out for one new frame
// (which bounds the page's update rate when frames come back to back).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bitfeed/frame.h"
#include "chainscope/packet_store.h"
#include "chainscope/signal_views.h"
#include "chainscope/view_settings.h"
#include "wavemold/shaping.h"

namespace {

std::vector<std::int16_t> shaped_frame(int interpol_fac) {
  std::vector<std::uint8_t> bits(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(bits.data());
  std::vector<std::int16_t> samples(wavemold::shaped_length(bits.size(), interpol_fac));
  wavemold::shape_symbols(bits, 2047, -2047, 1, static_cast<std::int16_t>(interpol_fac), samples);
  return samples;
}

void set_rates(benchmark::State& state, std::size_t samples) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
}

// Baseline: the frame copied into storage that is already there.
void BM_CopyFrame(benchmark::State& state) {
  const auto frame = shaped_frame(static_cast<int>(state.range(0)));
  std::vector<std::int16_t> copy(frame.size());
  for (auto _ : state) {
    std::copy(frame.begin(), frame.end(), copy.begin());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, frame.size());
}

// The tap's pushPacket: into the store of the latest packets, the oldest dropped.
void BM_TapStoreAdd(benchmark::State& state) {
  const auto frame = shaped_frame(static_cast<int>(state.range(0)));
  chainscope::PacketStore store(static_cast<int>(state.range(0)), std::size_t{1} << 21);
  for (auto _ : state) store.add(frame);
  set_rates(state, frame.size());
}

// Eye persistence and spectrum for one new frame, as the scope's analysis does.
void BM_ViewsPerFrame(benchmark::State& state) {
  const int interpol_fac = static_cast<int>(state.range(0));
  const auto frame = shaped_frame(interpol_fac);
  chainscope::PacketStore store(interpol_fac, std::size_t{1} << 21);
  chainscope::SignalViews views(std::nullopt);
  for (int i = 0; i < 8; ++i) store.add(frame);
  views.update(store.snapshot());
  for (auto _ : state) {
    state.PauseTiming();
    store.add(frame);
    const auto snapshot = store.snapshot();
    state.ResumeTiming();
    views.update(snapshot);
    benchmark::DoNotOptimize(views.shared().size());
  }
  set_rates(state, frame.size());
}

// One page update with every view open, as a person at the bench has it: a new
// frame folded into the eye (with its opening), a spectrum averaged over 8 with
// max hold and peaks, a waterfall row, the shared views as JSON, and one
// page's frame-start-triggered 64-bit waveform as JSON. The page keeps 20
// updates a second while this stays under 50 ms ("updates_per_s" above 20);
// BM_ViewsPerFrame, the eye and spectrum alone, is its baseline.
void BM_PageUpdateEveryView(benchmark::State& state) {
  const int interpol_fac = static_cast<int>(state.range(0));
  const auto frame = shaped_frame(interpol_fac);
  chainscope::PacketStore store(interpol_fac, std::size_t{1} << 21);
  chainscope::SignalViews views(std::nullopt);
  chainscope::ViewSettings settings;
  settings.trigger = chainscope::ViewSettings::Trigger::kFrameStart;
  settings.averaging = analysis::Averaging::kCount;
  settings.average_count = 8;
  settings.max_hold = true;
  views.apply(settings);
  for (int i = 0; i < 8; ++i) store.add(frame);
  views.update(store.snapshot());
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.add(frame);
    const auto snapshot = store.snapshot();
    state.ResumeTiming();
    views.apply(settings);
    views.update(snapshot);
    const std::string shared = views.shared().dump();
    const std::string waveform =
        chainscope::SignalViews::waveform(snapshot, 64, std::nullopt, settings).dump();
    bytes = shared.size() + waveform.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["updates_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["view_bytes"] = static_cast<double>(bytes);
  set_rates(state, frame.size());
}

BENCHMARK(BM_CopyFrame)->Arg(8)->Arg(64);
BENCHMARK(BM_TapStoreAdd)->Arg(8)->Arg(64);
BENCHMARK(BM_ViewsPerFrame)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageUpdateEveryView)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
