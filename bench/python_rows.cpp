// The Python sandbox's source and sink beside the framework's ports: the
// same packets between the same kind of processes, row and baseline
// alternating in the same run. The sandbox side runs in python3
// (bench/python_transport.py) with the scachain module of this build.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "bench/processes.h"
#include "bench/rows.h"
#include "bitfeed/frame.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "framework/standard_interfaces.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto kRunLength = 300ms;           // of the baseline; the row pushes as many packets
constexpr std::size_t kSampleCount = 40480;  // 80960 bytes: a frame at 8 samples per bit

// A program of the benchmark whose standard output lines are read one at a time.
class LineReader {
 public:
  LineReader(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, const char* who)
      : process_(std::make_unique<support::Child>(
            path, args, env,
            [this](const std::string& line) {
              std::lock_guard<std::mutex> lock(mutex_);
              lines_.push_back(line);
              arrived_.notify_all();
            },
            [who](const std::string& line) { std::cerr << who << ": " << line << "\n"; })) {}

  std::string next_line(std::chrono::seconds limit = 60s) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [this] { return !lines_.empty(); }))
      throw std::runtime_error("a benchmark peer did not answer within " +
                               std::to_string(limit.count()) + " s");
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  std::unique_ptr<support::Child> process_;  // last: its reader writes lines_
};

// A pipe whose read end the child inherits as a command channel.
struct CommandPipe {
  int read_end = -1, write_end = -1;
  CommandPipe() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
    fcntl(write_end, F_SETFD, FD_CLOEXEC);
  }
  ~CommandPipe() {
    close(read_end);
    close(write_end);
  }
  void send(const std::string& command) const {
    const std::string line = command + "\n";
    if (write(write_end, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the Python side took no command");
  }
};

class Pinned {
 public:
  explicit Pinned(int core) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  ~Pinned() { sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Packets for about kRunLength of pushes at the rate of `per_packet` seconds.
long packets_per_run(double per_packet) {
  return std::clamp(
      static_cast<long>(std::chrono::duration<double>(kRunLength).count() / per_packet), 50L,
      20000L);
}

// The framework's uses port, connected to target: seconds for `count` pushes.
template <class Traits>
struct FrameworkSender {
  sca::UsesPort<Traits> port{"out"};
  explicit FrameworkSender(const std::string& target) {
    CORBA::Object_var target_object = scaSupport::ORB::orb->string_to_object(target.c_str());
    CORBA::Object_var port_object = port.getPort("out");
    CF::Port_var cf_port = sca::narrow<CF::Port>(port_object, "the uses port");
    cf_port->connectPort(target_object, "bench");
  }
  double push(const typename Traits::Packet& packet, long count) {
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) port.pushPacket(packet);
    return seconds_since(start);
  }
};

struct Rates {
  Stats row, baseline, ratio;
};

Rates alternate(double bytes, long count, const std::function<double()>& row,
                const std::function<double()>& baseline) {
  row();
  baseline();
  std::vector<double> rows, baselines, ratios;
  for (int run = 0; run < kRuns; ++run) {
    rows.push_back(bytes * static_cast<double>(count) / row());
    baselines.push_back(bytes * static_cast<double>(count) / baseline());
    ratios.push_back(rows.back() / baselines.back());
  }
  return {collect(rows), collect(baselines), collect(ratios)};
}

void add_row(Table& table, const std::string& what, double bytes, const Rates& rates) {
  const auto shown_rate = [&](const Stats& s) {
    return human(s.median / bytes) + "packets/s, " + human(s.median) + "B/s (" + human(s.low) +
           "–" + human(s.high) + ")";
  };
  table.add(what, shown_rate(rates.row), "framework ports " + shown_rate(rates.baseline),
            fixed(rates.ratio.median, 2) + "× the ports' rate (" + fixed(rates.ratio.low, 2) + "–" +
                fixed(rates.ratio.high, 2) + ")",
            "≥ 0.80×", verdict(rates.ratio.median >= 0.8));
}

}  // namespace

void python_rows(Table& table, const Context& context) {
  const std::filesystem::path package = CHAIN_PYTHON_PACKAGE;
  if (!std::filesystem::exists(package / "scachain" / "__init__.py")) {
    table.add("Python sandbox transport", "not measured: the scachain module is not built", "—",
              "—", "—", Verdict::kNone);
    return;
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"PYTHONPATH", package.string()}};
  const std::string peer = program("transport_peer").string();

  // Bit frames: a sandbox source in python3 on one core, the framework's uses
  // port of this process on the same core, each into a drained provides port
  // on the other.
  {
    PortTypes::CharSequence frame;
    frame.length(bitfeed::kFrameLength);
    bitfeed::fill_bit_frame(frame.get_buffer());
    LineReader receiver(peer, {"framework", "char", std::to_string(context.cores[1])}, {},
                        "transport_peer");
    const std::string target = receiver.next_line();
    CommandPipe commands;
    LineReader python(CHAIN_PYTHON,
                      {CHAIN_PYTHON_BENCH, context.naming, std::to_string(context.cores[0]),
                       std::to_string(commands.read_end), target},
                      env, "python_transport");
    python.next_line();  // the sink's IOR, not used here
    FrameworkSender<sca::CharPackets> sender(target);
    const Pinned pinned(context.cores[0]);
    const long count = packets_per_run(sender.push(frame, 50) / 50);
    const Rates rates = alternate(
        static_cast<double>(bitfeed::kFrameLength), count,
        [&] {
          commands.send("push " + std::to_string(count));
          const std::string answer = python.next_line();
          return std::stod(answer.substr(answer.find(' ') + 1));
        },
        [&] { return sender.push(frame, count); });
    add_row(table, "Python sandbox source, bit frame (5060 B)", bitfeed::kFrameLength, rates);
  }

  // Sample packets: the framework's uses port of this process on one core
  // pushes into a sandbox sink in python3 on the other, which takes them as
  // numpy arrays, or into a drained provides port of the framework there.
  {
    PortTypes::ShortSequence samples;
    samples.length(kSampleCount);
    for (CORBA::ULong i = 0; i < samples.length(); ++i) samples[i] = static_cast<CORBA::Short>(i);
    LineReader receiver(peer, {"framework", "short", std::to_string(context.cores[1])}, {},
                        "transport_peer");
    const std::string drained = receiver.next_line();
    CommandPipe commands;
    LineReader python(CHAIN_PYTHON,
                      {CHAIN_PYTHON_BENCH, context.naming, std::to_string(context.cores[1]),
                       std::to_string(commands.read_end), drained},
                      env, "python_transport");
    const std::string sink = python.next_line();
    FrameworkSender<sca::ShortPackets> to_ports(drained);
    FrameworkSender<sca::ShortPackets> to_sink(sink);
    const Pinned pinned(context.cores[0]);
    const long count = packets_per_run(to_ports.push(samples, 50) / 50);
    const double bytes = kSampleCount * sizeof(CORBA::Short);
    const Rates rates = alternate(
        bytes, count,
        [&] {
          const auto start = Clock::now();
          commands.send("take " + std::to_string(count));
          to_sink.push(samples, count);
          python.next_line();  // "took": every packet is a numpy array in Python
          return seconds_since(start);
        },
        [&] { return to_ports.push(samples, count); });
    add_row(table, "Python sandbox sink, sample packet (80960 B)", bytes, rates);
  }
}

}  // namespace bench
