// The whole-chain benchmark table: every row beside its baseline, measured in
// the same run, as medians over several runs with their spread and a ratio.
// Prints the table and writes it to the file given as the first argument.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <omniORB4/Naming.hh>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bitfeed/frame.h"
#include "framework/orb.h"
#include "framework/private_naming.h"
#include "framework/standard_interfaces.h"
#include "support/child.h"
#include "symdump/print_samples.h"
#include "wavemold/shaping.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 7;
std::string bin_dir;

struct Stats {
  double median = 0, low = 0, high = 0;
};

Stats collect(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// One run of work, repeated for at least span: items per second.
double one_run(double items_per_call, std::chrono::milliseconds span,
               const std::function<void()>& work) {
  long calls = 0;
  const auto start = Clock::now();
  do {
    work();
    ++calls;
  } while (Clock::now() - start < span);
  return calls * items_per_call / std::chrono::duration<double>(Clock::now() - start).count();
}

// Rate of `work` (items per second) over several runs, each at least `span` long.
Stats rate(double items_per_call, std::chrono::milliseconds span,
           const std::function<void()>& work) {
  work();  // warm up
  std::vector<double> rates;
  for (int run = 0; run < kRuns; ++run) rates.push_back(one_run(items_per_call, span, work));
  return collect(rates);
}

// A row and its baseline measured in alternating runs, so that both see the
// same machine; the ratio (row rate / baseline rate) is the median of the
// per-run ratios.
struct Pair {
  Stats row, baseline, ratio;
};

Pair paired(double items_per_call, std::chrono::milliseconds span, const std::function<void()>& row,
            const std::function<void()>& baseline) {
  row();
  baseline();
  std::vector<double> rows, baselines, ratios;
  for (int run = 0; run < kRuns; ++run) {
    rows.push_back(one_run(items_per_call, span, row));
    baselines.push_back(one_run(items_per_call, span, baseline));
    ratios.push_back(rows.back() / baselines.back());
  }
  return {collect(rows), collect(baselines), collect(ratios)};
}

std::string human(double value) {
  char text[64];
  if (value >= 1e9)
    std::snprintf(text, sizeof text, "%.2f G", value / 1e9);
  else if (value >= 1e6)
    std::snprintf(text, sizeof text, "%.2f M", value / 1e6);
  else if (value >= 1e3)
    std::snprintf(text, sizeof text, "%.2f k", value / 1e3);
  else
    std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string shown(const Stats& s, const std::string& unit) {
  return human(s.median) + unit + " (" + human(s.low) + "–" + human(s.high) + ")";
}

struct Table {
  std::vector<std::string> rows;
  void add(const std::string& what, const std::string& measured, const std::string& baseline,
           const std::string& ratio, const std::string& target) {
    rows.push_back("| " + what + " | " + measured + " | " + baseline + " | " + ratio + " | " +
                   target + " |");
    std::cout << rows.back() << std::endl;
  }
};

std::string ratio_text(double r) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", r);
  return text;
}

std::string verdict(bool met) { return met ? " ✓" : " ✗"; }

// ---- shaping ---------------------------------------------------------------

void shaping_rows(Table& table) {
  std::vector<std::uint8_t> bits(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(bits.data());
  std::vector<std::int16_t> out(bits.size() * 8), source(out.size(), 3);
  const double samples = static_cast<double>(out.size());
  const Pair fast_vs_copy = paired(
      samples, 300ms, [&] { wavemold::shape_symbols(bits, 2047, -2047, 1, 8, out); },
      [&] { std::memcpy(out.data(), source.data(), out.size() * 2); });
  const Stats reference = rate(
      samples, 300ms, [&] { wavemold::shape_symbols_reference(bits, 2047, -2047, 1, 8, out); });
  const Stats& fast = fast_vs_copy.row;
  const Stats& copy = fast_vs_copy.baseline;
  const double vs_copy = 1 / fast_vs_copy.ratio.median;
  table.add("shaping a 5060-bit frame: fast step", shown(fast, "samples/s"),
            "plain copy " + shown(copy, "samples/s"),
            ratio_text(vs_copy) + "× the copy's time" + verdict(vs_copy <= 2), "≤ 2×");
  table.add("shaping: per-sample reference", shown(reference, "samples/s"), "fast step",
            ratio_text(fast.median / reference.median) + "× slower than fast", "fast ≥ 3×");
}

// ---- transport -------------------------------------------------------------

struct Peer {
  std::unique_ptr<support::Child> process;
  std::string first_line;
  std::mutex mutex;
  Peer(const std::vector<std::string>& args) {
    process = std::make_unique<support::Child>(
        bin_dir + "/transport_peer", args, std::vector<std::pair<std::string, std::string>>{},
        [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex);
          if (first_line.empty()) first_line = line;
        },
        [](const std::string& line) { std::cerr << "transport_peer: " << line << "\n"; });
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!first_line.empty()) return;
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("transport_peer did not start");
  }
};

// A uses port of the framework connected to a framework provides port in
// another process, beside a bare omniORB client calling a bare servant.
template <class Traits>
Pair transport_pair(const typename Traits::Packet& packet, double bytes, const char* type) {
  Peer framework_peer({"framework", type});
  Peer bare_peer({"bare", type});
  CORBA::Object_var framework_target =
      scaSupport::ORB::orb->string_to_object(framework_peer.first_line.c_str());
  sca::UsesPort<Traits> port("out");
  CORBA::Object_var port_object = port.getPort("out");
  CF::Port_var cf_port = CF::Port::_narrow(port_object);
  cf_port->connectPort(framework_target, "bench");
  CORBA::Object_var bare_target =
      scaSupport::ORB::orb->string_to_object(bare_peer.first_line.c_str());
  typename Traits::Interface::_var_type servant = Traits::Interface::_narrow(bare_target);
  return paired(
      bytes, 500ms, [&] { port.pushPacket(packet); }, [&] { servant->pushPacket(packet); });
}

// The same bytes over a raw loopback TCP socket, each message acknowledged by one byte.
Stats socket_rate(std::size_t bytes) {
  Peer peer({"socket"});
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(peer.first_line)));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the socket peer");
  std::vector<char> message(4 + bytes, 7);
  const std::uint32_t length = static_cast<std::uint32_t>(bytes);
  std::memcpy(message.data(), &length, 4);
  const Stats s = rate(static_cast<double>(bytes), 300ms, [&] {
    std::size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t n = write(fd, message.data() + sent, message.size() - sent);
      if (n <= 0) throw std::runtime_error("socket peer closed");
      sent += static_cast<std::size_t>(n);
    }
    char ack;
    if (read(fd, &ack, 1) != 1) throw std::runtime_error("socket peer closed");
  });
  close(fd);
  return s;
}

void transport_rows(Table& table) {
  PortTypes::CharSequence frame;
  frame.length(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(frame.get_buffer());
  PortTypes::ShortSequence samples;
  samples.length(40480);
  for (CORBA::ULong i = 0; i < samples.length(); ++i) samples[i] = static_cast<CORBA::Short>(i);

  struct Size {
    const char* what;
    double bytes;
    std::function<Pair()> measure;
  };
  const std::vector<Size> sizes = {
      {"bit frame (5060 B)", 5060,
       [&] { return transport_pair<sca::CharPackets>(frame, 5060, "char"); }},
      {"sample packet (80960 B)", 80960,
       [&] { return transport_pair<sca::ShortPackets>(samples, 80960, "short"); }},
  };
  for (const auto& size : sizes) {
    const Pair pair = size.measure();
    const Stats& framework = pair.row;
    const Stats& bare = pair.baseline;
    const Stats raw = socket_rate(static_cast<std::size_t>(size.bytes));
    const double slower = 1 / pair.ratio.median;
    const auto calls = [&](const Stats& s) {
      return human(s.median / size.bytes) + "calls/s, " + human(s.median) + "B/s (" + human(s.low) +
             "–" + human(s.high) + ")";
    };
    table.add(std::string("transport, ") + size.what + ": framework ports", calls(framework),
              "bare omniORB " + calls(bare),
              ratio_text(slower) + "× the bare time" + verdict(slower <= 1.25), "≤ 1.25×");
    table.add(std::string("transport, ") + size.what + ": raw TCP socket (the limit)", calls(raw),
              "bare omniORB", ratio_text(raw.median / bare.median) + "× the bare rate", "—");
  }
}

// ---- printing ---------------------------------------------------------------

void printing_rows(Table& table) {
  std::vector<std::int16_t> packet(40480);
  for (std::size_t i = 0; i < packet.size(); ++i)
    packet[i] = static_cast<std::int16_t>((i * 2654435761u) >> 16);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < packet.size(); ++i)
    lines.push_back("Symbol " + std::to_string(i) + ": " + std::to_string(packet[i]) + "\n");

  struct Target {
    const char* name;
    std::function<int()> open;
  };
  std::atomic<bool> draining{true};
  int pipe_fds[2] = {-1, -1};
  std::thread drain;
  const std::vector<Target> targets = {
      {"/dev/null", [] { return open("/dev/null", O_WRONLY); }},
      {"a pipe",
       [&] {
         if (pipe_fds[1] < 0) {
           if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
           drain = std::thread([&] {
             char buffer[1 << 16];
             while (read(pipe_fds[0], buffer, sizeof buffer) > 0) {
             }
           });
         }
         return dup(pipe_fds[1]);
       }},
      {"a file",
       [] {
         char path[] = "/tmp/chainbench-print-XXXXXX";
         const int fd = mkstemp(path);
         unlink(path);
         return fd;
       }},
  };
  for (const auto& target : targets) {
    const int fd = target.open();
    const bool is_file = std::string(target.name) == "a file";
    const Pair pair = paired(
        40480, 300ms,
        [&] {
          symdump::print_samples(fd, packet);
          if (is_file) lseek(fd, 0, SEEK_SET);
        },
        [&] {
          for (const auto& line : lines)
            if (write(fd, line.data(), line.size()) < 0) break;
          if (is_file) lseek(fd, 0, SEEK_SET);
        });
    close(fd);
    const Stats& printing = pair.row;
    const Stats& bare = pair.baseline;
    const double share = pair.ratio.median;
    table.add(std::string("symdump printing to ") + target.name, shown(printing, "lines/s"),
              "bare write loop " + shown(bare, "lines/s"),
              ratio_text(share * 100) + "% of the loop" + verdict(share >= 0.9), "≥ 90%");
  }
  draining = false;
  if (pipe_fds[1] >= 0) {
    close(pipe_fds[1]);
    drain.join();
    close(pipe_fds[0]);
  }
}

// ---- the whole chain, start-up and shut-down ----------------------------------

class CountingSink : public virtual POA_standardInterfaces::realChar {
 public:
  void pushPacket(const PortTypes::CharSequence&) override { ++count; }
  std::atomic<long> count{0};
};

struct Program {
  std::string name;
  std::unique_ptr<support::Child> process;
  CF::Resource_var resource;
};

CF::Resource_ptr wait_bound(const std::string& naming, const std::string& name) {
  CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(naming.c_str());
  CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(object);
  const CosNaming::Name path = scaSupport::one_part_name(name.c_str());
  for (int i = 0; i < 1000; ++i) {
    try {
      CORBA::Object_var bound = context->resolve(path);
      return CF::Resource::_narrow(bound);
    } catch (const CosNaming::NamingContext::NotFound&) {
      std::this_thread::sleep_for(5ms);
    }
  }
  throw std::runtime_error(name + " did not bind");
}

Program launch(const std::string& naming, const std::string& program, const std::string& name,
               support::Child::LineHandler on_out) {
  Program p{name, nullptr, CF::Resource::_nil()};
  p.process = std::make_unique<support::Child>(
      bin_dir + "/" + program, std::vector<std::string>{"DCE:bench-" + name, name},
      std::vector<std::pair<std::string, std::string>>{{"ORBInitRef", "NameService=" + naming},
                                                       {"SCA_DEBUG_LEVEL", "0"}},
      on_out, [name](const std::string& line) { std::cerr << name << ": " << line << "\n"; });
  return p;
}

void connect(CF::Resource_ptr from, const char* uses, CORBA::Object_ptr to, const char* id) {
  CORBA::Object_var port_object = from->getPort(uses);
  CF::Port_var port = CF::Port::_narrow(port_object);
  port->connectPort(to, id);
}

CF::Properties frames_unpaced() {
  CF::Properties props;
  props.length(2);
  props[0].id = CORBA::string_dup("DCE:3f6def6c-1395-11de-93ca-000c29aafdf2");
  props[0].value <<= CORBA::Short(0);
  props[1].id = CORBA::string_dup("DCE:edd2992e-3a17-11de-93cb-000c29aafdf2");
  props[1].value <<= CORBA::Short(0);
  return props;
}

void chain_rows(Table& table, const std::string& naming) {
  // The chain, symdump printing to /dev/null; frames counted as they leave bitfeed
  // (with bounded queues everywhere, that is the printer's pace).
  auto* counter = new CountingSink;
  CORBA::Object_var counter_ref = counter->_this();
  std::vector<Program> chain;
  chain.push_back(launch(naming, "symdump", "bench-symdump", nullptr));
  chain.push_back(launch(naming, "wavemold", "bench-wavemold", [](const std::string&) {}));
  chain.push_back(launch(naming, "bitfeed", "bench-bitfeed", [](const std::string&) {}));
  for (auto& p : chain) p.resource = wait_bound(naming, p.name);
  CORBA::Object_var printer_in = chain[0].resource->getPort("in");
  CORBA::Object_var shaper_in = chain[1].resource->getPort("dataIn");
  connect(chain[1].resource, "samplesOut", printer_in, "shaper-printer");
  connect(chain[2].resource, "dataOut", shaper_in, "feed-shaper");
  connect(chain[2].resource, "dataOut", counter_ref, "feed-counter");
  chain[2].resource->configure(frames_unpaced());
  chain[2].resource->start();
  const auto count_frames = [&] {
    const long before = counter->count;
    std::this_thread::sleep_for(1s);
    return static_cast<double>(counter->count - before);
  };
  count_frames();  // fill the queues first
  std::vector<double> chain_rates;
  for (int run = 0; run < kRuns; ++run) chain_rates.push_back(count_frames());
  chain[2].resource->stop();

  // symdump alone, fed ready-made sample packets as fast as it takes them.
  Program alone = launch(naming, "symdump", "bench-symdump-alone", nullptr);
  alone.resource = wait_bound(naming, alone.name);
  CORBA::Object_var alone_in = alone.resource->getPort("in");
  standardInterfaces::realShort_var alone_port = standardInterfaces::realShort::_narrow(alone_in);
  std::vector<std::int16_t> ready(40480);
  std::vector<std::uint8_t> bits(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(bits.data());
  wavemold::shape_symbols(bits, 2047, -2047, 1, 8, ready);
  PortTypes::ShortSequence packet;
  packet.length(static_cast<CORBA::ULong>(ready.size()));
  std::copy(ready.begin(), ready.end(), packet.get_buffer());
  const Stats printer = rate(1, 1000ms, [&] { alone_port->pushPacket(packet); });
  const Stats whole = collect(chain_rates);
  const double share = whole.median / printer.median;
  table.add("whole chain (delay 0, symdump to /dev/null)", shown(whole, "frames/s"),
            "symdump alone " + shown(printer, "frames/s"),
            ratio_text(share * 100) + "% of symdump alone" + verdict(share >= 0.9), "≥ 90%");

  for (auto* p : {&chain[2], &chain[1], &chain[0], &alone}) p->resource->releaseObject();
  for (auto* p : {&chain[2], &chain[1], &chain[0], &alone}) p->process->wait_exit(10s);
}

void lifecycle_rows(Table& table, const std::string& naming) {
  std::vector<double> startup;
  std::vector<std::vector<double>> release_ms(3);
  std::vector<long> peak_kib(3, 0);
  const char* programs[] = {"symdump", "wavemold", "bitfeed"};
  for (int run = 0; run < kRuns; ++run) {
    std::atomic<bool> printed{false};
    const auto start = Clock::now();
    std::vector<Program> chain;
    for (int i = 0; i < 3; ++i) {
      const std::string name = std::string("life-") + programs[i] + "-" + std::to_string(run);
      chain.push_back(launch(naming, programs[i], name, [&printed](const std::string& line) {
        if (line.rfind("Symbol ", 0) == 0) printed = true;
      }));
    }
    for (auto& p : chain) p.resource = wait_bound(naming, p.name);
    CORBA::Object_var printer_in = chain[0].resource->getPort("in");
    CORBA::Object_var shaper_in = chain[1].resource->getPort("dataIn");
    connect(chain[1].resource, "samplesOut", printer_in, "a");
    connect(chain[2].resource, "dataOut", shaper_in, "b");
    for (auto& p : chain) p.resource->start();
    while (!printed) std::this_thread::sleep_for(100us);
    startup.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    chain[2].resource->stop();
    for (int i = 2; i >= 0; --i) {
      const auto released = Clock::now();
      chain[i].resource->releaseObject();
      chain[i].process->wait_exit(10s);
      release_ms[i].push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - released).count());
      peak_kib[i] = std::max(peak_kib[i], chain[i].process->peak_resident_kib());
    }
  }
  const Stats up = collect(startup);
  char text[128];
  std::snprintf(text, sizeof text, "%.1f ms (%.1f–%.1f)", up.median, up.low, up.high);
  table.add("start-up: launch of the three programs to the first printed sample", text, "—", "—",
            "—");
  for (int i = 0; i < 3; ++i) {
    const Stats down = collect(release_ms[i]);
    std::snprintf(text, sizeof text, "%.1f ms (%.1f–%.1f)", down.median, down.low, down.high);
    table.add(std::string("shut-down: ") + programs[i] + " releaseObject to exit", text, "—",
              verdict(down.median < 100), "< 100 ms");
    std::snprintf(text, sizeof text, "%.1f MiB", peak_kib[i] / 1024.0);
    table.add(std::string("peak resident memory: ") + programs[i], text, "—",
              verdict(peak_kib[i] < 16 * 1024), "< 16 MiB");
  }
}

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string results = argc > 1 ? argv[1] : "bench/results.md";
  const std::string only = argc > 2 ? argv[2] : "";  // one group of rows, while working on it
  const auto wanted = [&](const char* group) { return only.empty() || only == group; };
  bin_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  try {
    new scaSupport::ORB;
    sca::PrivateNamingService naming;
    Table table;
    const std::string header =
        "| row | measured: median (spread over " + std::to_string(kRuns) +
        " runs) | baseline, same run | ratio | target |\n|---|---|---|---|---|";
    std::cout << header << std::endl;
    if (wanted("shaping")) shaping_rows(table);
    if (wanted("transport")) transport_rows(table);
    if (wanted("printing")) printing_rows(table);
    if (wanted("chain")) chain_rows(table, naming.corbaloc());
    if (wanted("lifecycle")) lifecycle_rows(table, naming.corbaloc());
    if (!only.empty()) std::_Exit(0);  // a partial table is not the latest run

    std::ofstream out(results);
    out << "# Benchmark results\n\nLatest `make bench` on " << cpu_model() << ", "
        << std::thread::hardware_concurrency()
        << " cores (shared machine: compare ratios, not absolutes).\n\n"
        << header << "\n";
    for (const auto& row : table.rows) out << row << "\n";
    std::cout << "\nwritten to " << results << std::endl;
  } catch (const CORBA::Exception& error) {
    std::cerr << "chainbench: CORBA exception " << error._name() << "\n";
    std::_Exit(1);
  } catch (const std::exception& error) {
    std::cerr << "chainbench: " << error.what() << "\n";
    std::_Exit(1);
  }
  std::_Exit(0);
}
