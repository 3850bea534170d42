// Packets through the framework's ports beside a bare omniORB client and
// servant, alternating in the same pair of processes, and beside a raw TCP
// socket (the limit). The receiving process runs on one idle core, this
// thread on another.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

// A transport_peer process: its first line is the IOR or port it serves on.
struct Peer {
  std::unique_ptr<support::Child> process;
  std::string first_line;
  std::mutex mutex;

  // Returns only once the peer has printed its first line, so callers can use first_line at once.
  // The polling gives up after 1000 waits of 5 ms, about 5 seconds. Later output lines leave
  // first_line as it is, which is why callers read it without the lock.
  Peer(const std::vector<std::string>& args) {
    process = std::make_unique<support::Child>(
        program("transport_peer").string(), args,
        std::vector<std::pair<std::string, std::string>>{},
        [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex);
          if (first_line.empty()) first_line = line;
        },
        [](const std::string& line) { std::cerr << "transport_peer: " << line << "\n"; });
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!first_line.empty()) return;
      }
      std::this_thread::sleep_for(5ms);
    }
    throw std::runtime_error("transport_peer did not start");
  }
};

// Starts both peers on the same core and calls them with the same packet, so the two sides differ
// only in the code that carries it. The peers are declared first and so are destroyed last, after
// the references to their objects. The framework call goes in as the row and the bare call as the
// baseline.
template <class Traits>
Pair transport_pair(const Context& context, const typename Traits::Packet& packet, double bytes,
                    const char* type) {
  const std::string core = std::to_string(context.cores[1]);
  Peer framework_peer({"framework", type, core});
  Peer bare_peer({"bare", type, core});
  CORBA::Object_var framework_target =
      scaSupport::ORB::orb->string_to_object(framework_peer.first_line.c_str());
  sca::UsesPort<Traits> port("out");
  CORBA::Object_var port_object = port.getPort("out");
  CF::Port_var cf_port = sca::narrow<CF::Port>(port_object, "the uses port");
  cf_port->connectPort(framework_target, "bench");
  CORBA::Object_var bare_target =
      scaSupport::ORB::orb->string_to_object(bare_peer.first_line.c_str());
  typename Traits::Interface::_var_type servant =
      sca::narrow<typename Traits::Interface>(bare_target, "the bare servant");
  // Pinning comes after the connections are made and lasts through the measurement; the object
  // needs its name, since an unnamed temporary would be gone before the timing starts.
  const PinnedTo pinned({context.cores[0]});
  return paired(
      bytes, 500ms, [&] { port.pushPacket(packet); }, [&] { servant->pushPacket(packet); });
}

// The same bytes over a raw loopback TCP socket, each message acknowledged by one byte.
Stats socket_rate(const Context& context, std::size_t bytes) {
  // The peer prints the port number the system gave it, which is parsed below to connect.
  Peer peer({"socket", "-", std::to_string(context.cores[1])});
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // Without this, Nagle's algorithm could hold back the last short segment of a message until
  // earlier data is acknowledged, and the delay would count as transport time.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(peer.first_line)));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the socket peer");
  // The length prefix and the body share one buffer, so a single write can carry both. The prefix
  // stays in host byte order because the peer reads it straight into a uint32_t on the same
  // machine.
  std::vector<char> message(4 + bytes, 7);
  const std::uint32_t length = static_cast<std::uint32_t>(bytes);
  std::memcpy(message.data(), &length, 4);
  const PinnedTo pinned({context.cores[0]});
  const Stats s = rate(static_cast<double>(bytes), 300ms, [&] {
    std::size_t sent = 0;
    // A write may take only part of a large message, so the loop continues from what was sent.
    while (sent < message.size()) {
      const ssize_t n = write(fd, message.data() + sent, message.size() - sent);
      if (n <= 0) throw std::runtime_error("socket peer closed");
      sent += static_cast<std::size_t>(n);
    }
    char ack;
    // Waiting for the acknowledgement makes each timed call include the peer's reading of the
    // whole message.
    if (read(fd, &ack, 1) != 1) throw std::runtime_error("socket peer closed");
  });
  close(fd);
  return s;
}

struct Size {
  const char* what;
  double bytes;
  double target;  // the framework's time at most this many times the bare one
  std::function<Pair()> measure;
};

}  // namespace

void transport_rows(Table& table, const Context& context) {
  PortTypes::CharSequence frame;
  frame.length(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(frame.get_buffer());
  PortTypes::ShortSequence samples, large;
  // 40480 shorts of 2 bytes make the 80960 bytes given for this size below.
  samples.length(40480);
  for (CORBA::ULong i = 0; i < samples.length(); ++i) samples[i] = static_cast<CORBA::Short>(i);
  large.length(4 << 20);  // 8 MiB of shorts
  for (CORBA::ULong i = 0; i < large.length(); ++i) large[i] = static_cast<CORBA::Short>(i);

  const std::vector<Size> sizes = {
      {"bit frame (5060 B)", 5060, 1.25,
       [&] { return transport_pair<sca::CharPackets>(context, frame, 5060, "char"); }},
      {"sample packet (80960 B)", 80960, 1.25,
       [&] { return transport_pair<sca::ShortPackets>(context, samples, 80960, "short"); }},
      {"8 MiB sequence<short>", 8 << 20, 1.15,
       [&] { return transport_pair<sca::ShortPackets>(context, large, 8 << 20, "short"); }},
  };
  for (const auto& size : sizes) {
    const Pair pair = size.measure();
    const Stats raw = socket_rate(context, static_cast<std::size_t>(size.bytes));
    // The ratio of times is the inverse of the ratio of rates, run by run.
    const double slower = 1 / pair.ratio.median;
    // Inverting swaps the ends of the range: rate ratios of 0.75 to 0.85 become times of 1.18 to
    // 1.33, so the high ratio gives the low end. A median rate ratio of 0.8 gives 1.25×, which
    // just meets the bit frame's target.
    const std::string spread =
        " (" + fixed(1 / pair.ratio.high, 2) + "–" + fixed(1 / pair.ratio.low, 2) + ")";
    // The rates are in bytes per second, so dividing by the packet size gives calls: 506 MB/s at
    // 5060 bytes is 100000 calls/s.
    const auto calls = [&](const Stats& s) {
      return human(s.median / size.bytes) + "calls/s, " + human(s.median) + "B/s (" + human(s.low) +
             "–" + human(s.high) + ")";
    };
    table.add(std::string("transport, ") + size.what + ": framework ports", calls(pair.row),
              "bare omniORB " + calls(pair.baseline), fixed(slower, 2) + "× the bare time" + spread,
              "≤ " + fixed(size.target, 2) + "×", verdict(slower <= size.target));
    // This ratio compares rates, not times, so above 1 the socket is faster than the bare servant.
    table.add(std::string("transport, ") + size.what + ": raw TCP socket (the limit)", calls(raw),
              "bare omniORB", fixed(raw.median / pair.baseline.median, 2) + "× the bare rate", "—",
              Verdict::kNone);
  }
}

}  // namespace bench
