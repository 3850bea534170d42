// The cost of chainrun --zmq-pub: the whole chain (delay 0, samples to
// /dev/null, where the chain is fastest and a tap's cost shows most) with
// the tap and a subscriber that reads every packet, and with one that has
// stopped reading, beside the same chain without the tap, run by run.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "bench/processes.h"
#include "bench/rows.h"
#include "support/child.h"
#include "zmqlink/byte_subscriber.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr double kLinesPerFrame = 40480;
constexpr int kManyFrames = 151;  // per long run; a run of 1 frame is taken off

enum class Tap { kNone, kReading, kStalled };

// One chainrun run to its end, its samples to /dev/null.
double chainrun_seconds(const Context& context, const std::vector<std::string>& args) {
  Sink sink(Destination::kNull, context.scratch);
  return bench::chainrun_seconds(context.scratch, sink, Destination::kNull, args);
}

// Seconds of one run of frames through the chain, with the tap as asked.
double chain_seconds(const Context& context, Tap tap, int frames) {
  std::vector<std::string> args = {
      "--set", "bitfeed1.delay=0", "--frames", std::to_string(frames), "--output", "/dev/null"};
  if (tap == Tap::kNone) return chainrun_seconds(context, args);
  static int serial = 0;
  const std::string endpoint =
      "ipc://" + (context.scratch / ("zmq-" + std::to_string(++serial))).string();
  args.insert(args.end(), {"--zmq-pub", endpoint, "--zmq-subscribers", "1"});
  zmqlink::ByteSubscriber subscriber(endpoint, tap == Tap::kStalled ? 1 : 1000);
  std::atomic<bool> done{false};
  std::thread reader;
  if (tap == Tap::kReading)
    reader = std::thread([&] {
      std::vector<std::uint8_t> message;
      while (!done) subscriber.receive(message, 20ms);
    });
  const double seconds = chainrun_seconds(context, args);
  done = true;
  if (reader.joinable()) reader.join();
  return seconds;
}

// Lines per second of the extra frames of a long run over a one-frame run:
// start-up and shut-down cancel out.
double chain_rate(const Context& context, Tap tap) {
  const double many = chain_seconds(context, tap, kManyFrames);
  const double one = chain_seconds(context, tap, 1);
  return (kManyFrames - 1) * kLinesPerFrame / (many - one);
}

void add_row(Table& table, const std::string& what, const std::vector<double>& rows,
             const std::vector<double>& baselines) {
  std::vector<double> ratios;
  for (std::size_t run = 0; run < rows.size(); ++run) ratios.push_back(rows[run] / baselines[run]);
  const double ratio = collect(ratios).median;
  table.add(what, shown(collect(rows), "lines/s"),
            "the chain without the tap " + shown(collect(baselines), "lines/s"),
            fixed(ratio * 100, 1) + "% of the chain without the tap", "≥ 95%",
            verdict(ratio >= 0.95));
}

}  // namespace

void zmq_rows(Table& table, const Context& context) {
  std::vector<double> plain, reading, stalled;
  for (int run = 0; run < kRuns; ++run) {
    plain.push_back(chain_rate(context, Tap::kNone));
    reading.push_back(chain_rate(context, Tap::kReading));
    stalled.push_back(chain_rate(context, Tap::kStalled));
  }
  add_row(table, "whole chain (delay 0) to /dev/null with --zmq-pub, a subscriber reading", reading,
          plain);
  add_row(table, "whole chain (delay 0) to /dev/null with --zmq-pub, a subscriber stopped reading",
          stalled, plain);
}

}  // namespace bench
