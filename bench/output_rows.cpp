// Printing rates to /dev/null, a pipe and a file. symdump alone (fed ready
// sample packets on its port) beside the bare write loop in a process of its
// own; the chain as users run it (chainrun, its own naming service) beside
// symdump alone. Rows and baselines alternate run by run.
#include <omniORB4/CORBA.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "bench/processes.h"
#include "bench/rows.h"
#include "bitfeed/frame.h"
#include "framework/narrow.h"
#include "framework/standard_interfaces.h"
#include "wavemold/shaping.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr double kLinesPerFrame = 40480;
constexpr int kPrinterPackets = 30;  // per run of symdump alone or of the write loop
constexpr int kChainFrames = 31;     // per long chain run; a run of 1 frame is taken off

PortTypes::ShortSequence shaped_frame() {
  std::vector<std::uint8_t> bits(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(bits.data());
  PortTypes::ShortSequence packet;
  packet.length(static_cast<CORBA::ULong>(kLinesPerFrame));
  wavemold::shape_symbols(bits, 2047, -2047, 1, 8,
                          std::span<std::int16_t>(packet.get_buffer(), packet.length()));
  return packet;
}

// symdump alone: lines per second while it prints `packets` frames to the
// destination. Its port holds 5 packets and takes one more only when one is
// printed, so after 5 empty packets behind them every frame is printed.
double printer_rate(const Context& context, Destination destination, int packets) {
  static int serial = 0;
  Sink sink(destination, context.scratch);
  Component printer =
      launch(context.naming, "symdump", "bench-printer-" + std::to_string(++serial), sink.fd());
  wait_bound(context.naming, printer);
  CORBA::Object_var in = printer.resource->getPort("in");
  const standardInterfaces::realShort_var port =
      sca::narrow<standardInterfaces::realShort>(in, "symdump's port");
  const PortTypes::ShortSequence frame = shaped_frame();
  const PortTypes::ShortSequence empty;
  const auto drain = [&] {
    for (int i = 0; i < 5; ++i) port->pushPacket(empty);
  };
  port->pushPacket(frame);  // the connection made and the page cache warm
  drain();
  const auto start = Clock::now();
  for (int i = 0; i < packets; ++i) port->pushPacket(frame);
  drain();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  printer.resource->releaseObject();
  printer.process->wait_exit(10s);
  return packets * kLinesPerFrame / seconds;
}

// A write loop in kernel_probe, no ORB: one write(2) per line ("write-lines"),
// or the same bytes in 64 KiB writes ("write-blocks").
double write_loop_rate(const Context& context, Destination destination, int packets,
                       const char* mode = "write-lines") {
  Sink sink(destination, context.scratch);
  std::mutex mutex;
  double seconds = 0;
  support::Child loop(program("kernel_probe").string(), {"-", mode, std::to_string(packets)}, {},
                      sink.fd(), [&](const std::string& line) {
                        std::istringstream fields(line);
                        std::string word;
                        std::lock_guard<std::mutex> lock(mutex);
                        if (fields >> word && word == "seconds") fields >> seconds;
                      });
  if (loop.wait_exit(5min) != 0) throw std::runtime_error("the write loop failed");
  if (seconds <= 0) throw std::runtime_error("the write loop gave no time");
  return packets * kLinesPerFrame / seconds;
}

double chainrun_seconds(const Context& context, Destination destination,
                        const std::vector<std::string>& args) {
  Sink sink(destination, context.scratch);
  return chainrun_seconds(context.scratch, sink, destination, args);
}

// 0.0123 -> "0.0123": a small share with its first digits.
std::string significant(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// A row beside its baseline, run by run: both rates, and the row's share of
// the baseline (target, where there is one: at least 90%).
void add_share(Table& table, const std::string& what, const std::string& baseline_name,
               const std::string& share_of, const std::vector<double>& rows,
               const std::vector<double>& baselines, bool has_target = true) {
  std::vector<double> shares;
  for (std::size_t run = 0; run < rows.size(); ++run) shares.push_back(rows[run] / baselines[run]);
  const Stats s = collect(shares);
  const double share = s.median;
  const auto percent = [](double v) { return v < 0.1 ? significant(v * 100) : fixed(v * 100, 1); };
  table.add(
      what, shown(collect(rows), "lines/s"),
      baseline_name + " " + shown(collect(baselines), "lines/s"),
      percent(share) + "% of " + share_of + " (" + percent(s.low) + "–" + percent(s.high) + ")",
      has_target ? "≥ 90%" : "—", has_target ? verdict(share >= 0.9) : Verdict::kNone);
}

// A row and its baseline run alternately, after one run of each to warm up.
void share_row(Table& table, const std::string& what, const std::string& baseline_name,
               const std::string& share_of, const std::function<double()>& row,
               const std::function<double()>& baseline) {
  row();
  baseline();
  std::vector<double> rows, baselines;
  for (int run = 0; run < kRuns; ++run) {
    rows.push_back(row());
    baselines.push_back(baseline());
  }
  add_share(table, what, baseline_name, share_of, rows, baselines);
}

}  // namespace

void printing_rows(Table& table, const Context& context) {
  // symdump and the write loop inherit the two idle CPUs, so that both run
  // where the rest of the machine's work is least.
  const PinnedTo pinned(context.cores);
  for (const Destination destination : kDestinations) {
    share_row(
        table, std::string("symdump alone printing to ") + name_of(destination), "bare write loop",
        "the loop", [&] { return printer_rate(context, destination, kPrinterPackets); },
        [&] { return write_loop_rate(context, destination, kPrinterPackets); });
  }
}

void chain_rows(Table& table, const Context& context) {
  const auto frames = [](int count) {
    return std::vector<std::string>{"--set", "bitfeed1.delay=0", "--frames", std::to_string(count)};
  };
  for (const Destination destination : kDestinations) {
    // The extra frames of a long run over its extra time: start-up and shut-down cancel out.
    const auto chain = [&] {
      const double many = chainrun_seconds(context, destination, frames(kChainFrames));
      const double one = chainrun_seconds(context, destination, frames(1));
      return (kChainFrames - 1) * kLinesPerFrame / (many - one);
    };
    // chainrun's relay gathers the printer's lines into large writes: the
    // same bytes in 64 KiB writes are what it can reach at best.
    std::vector<double> chains, printers, blocks;
    for (int run = 0; run < kRuns; ++run) {
      chains.push_back(chain());
      printers.push_back(printer_rate(context, destination, kChainFrames - 1));
      blocks.push_back(write_loop_rate(context, destination, kChainFrames - 1, "write-blocks"));
    }
    const std::string what =
        std::string("whole chain through chainrun (delay 0) to ") + name_of(destination);
    add_share(table, what, "symdump alone", "symdump alone", chains, printers);
    add_share(table, what + ", beside the relay's limit", "the same bytes in 64 KiB writes",
              "the 64 KiB writes", chains, blocks, false);
  }
}

void startup_rows(Table& table, const Context& context) {
  const auto start_of = [](Sink& sink, Clock::time_point started) {
    const auto first = sink.first_byte();
    return first ? 1e3 * std::chrono::duration<double>(*first - started).count() : 0.0;
  };
  std::vector<double> first_sample;
  std::vector<std::vector<double>> exit(3);
  for (int run = 0; run < kRuns; ++run) {
    for (int d = 0; d < 3; ++d) {
      const Destination destination = kDestinations[d];
      Sink sink(destination, context.scratch);
      const auto started = Clock::now();
      exit[d].push_back(1e3 *
                        chainrun_seconds(context.scratch, sink, destination, {"--frames", "1"}));
      if (destination == Destination::kPipe) {
        sink.close_writer();
        first_sample.push_back(start_of(sink, started));
      }
    }
  }
  table.add("start-up: chainrun --frames 1 (cold naming service) to its first sample on a pipe",
            milliseconds(collect(first_sample)), "—", "—", "—", Verdict::kNone);
  for (int d = 0; d < 3; ++d) {
    const Stats s = collect(exit[d]);
    table.add(
        std::string("start-up: chainrun --frames 1 (cold naming service) to exit, samples to ") +
            name_of(kDestinations[d]),
        milliseconds(s), "—", "—", "≤ 150 ms", verdict(s.median <= 150));
  }
}

}  // namespace bench
