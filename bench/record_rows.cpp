// The chain as users run it with chainrun --record DIR beside the same chain
// without it, both with delay 0 so that nothing but the chain sets the pace.
// Row and baseline alternate run by run; the rate is the samples of the extra
// frames of a long run over its extra time beside a one-frame run, so that
// start-up and shut-down cancel out.
#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>

#include "bench/processes.h"
#include "bench/rows.h"
#include "recording/sigmf_writer.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr double kSamplesPerFrame = 40480;
constexpr int kFrames = 121;
// The recorder alone: batches of frames appended to a recording in this process.
constexpr int kBatches = 16;
constexpr int kFramesPerBatch = 100;

// One chainrun run to its end, its samples to destination; seconds from start to exit.
double run_seconds(const Context& context, Destination destination, int frames,
                   const std::optional<std::filesystem::path>& record) {
  Sink sink(destination, context.scratch);
  std::vector<std::string> args = {"--set", "bitfeed1.delay=0", "--frames", std::to_string(frames)};
  if (record) args.insert(args.end(), {"--record", record->string()});
  return chainrun_seconds(context.scratch, sink, destination, args);
}

double chain_rate(const Context& context, Destination destination,
                  const std::optional<std::filesystem::path>& record) {
  const double many = run_seconds(context, destination, kFrames, record);
  const double one = run_seconds(context, destination, 1, record);
  return (kFrames - 1) * kSamplesPerFrame / (many - one);
}

// Seconds the recorder takes for one frame of samples: the median over
// batches, each a new recording (so the scratch folder stays small).
double recorder_seconds_per_frame(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::vector<std::int16_t> frame(static_cast<std::size_t>(kSamplesPerFrame), 1443);
  std::vector<double> batches;
  for (int batch = 0; batch < kBatches; ++batch) {
    recording::SigmfWriter writer(folder, "alone", {"ri16_le", 1e6, "bench", "chainbench", {}});
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerBatch; ++i)
      if (!writer.append(std::as_bytes(std::span(frame)), frame.size(), "frame"))
        throw std::runtime_error(writer.failure());
    writer.close();
    batches.push_back(std::chrono::duration<double>(Clock::now() - start).count() /
                      kFramesPerBatch);
  }
  std::filesystem::remove_all(folder);
  return collect(batches).median;
}

}  // namespace

void record_rows(Table& table, const Context& context) {
  const std::filesystem::path folder = context.scratch / "recorded";
  for (const Destination destination : {Destination::kNull, Destination::kFile}) {
    std::vector<double> recorded, plain, shares;
    for (int run = 0; run < kRuns; ++run) {
      recorded.push_back(chain_rate(context, destination, folder));
      plain.push_back(chain_rate(context, destination, std::nullopt));
      shares.push_back(recorded.back() / plain.back());
    }
    std::filesystem::remove_all(folder);
    const Stats share = collect(shares);
    table.add(std::string("whole chain with --record (delay 0) to ") + name_of(destination),
              shown(collect(recorded), "samples/s"),
              "the same chain without --record " + shown(collect(plain), "samples/s"),
              fixed(share.median * 100, 1) + "% of the chain without (" +
                  fixed(share.low * 100, 1) + "–" + fixed(share.high * 100, 1) + ")",
              "≥ 95%", verdict(share.median >= 0.95));
    if (destination == Destination::kNull) {
      // The recorder's own time per frame beside the time the chain takes per
      // frame: the cost with the machine's noise left out.
      const double recorder = recorder_seconds_per_frame(folder);
      const double chain = kSamplesPerFrame / collect(plain).median;
      table.add("the recorder alone, per frame of 40480 samples", fixed(recorder * 1e6, 1) + " µs",
                "the chain without --record per frame " + fixed(chain * 1e3, 2) + " ms",
                fixed(recorder / chain * 100, 2) + "% of the chain's time", "≤ 5%",
                verdict(recorder / chain <= 0.05));
    }
  }
}

}  // namespace bench
