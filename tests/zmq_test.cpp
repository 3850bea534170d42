// chainrun --zmq-pub without GNU Radio: the endpoints refused before anything
// is launched, one in use, the samples' wire format as a plain ZeroMQ
// subscriber reads it, and a subscriber that stops reading.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "profiles/domain_profiles.h"
#include "support/loopback.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/sample_lines.h"
#include "zmqbits/bit_packets.h"
#include "zmqlink/byte_subscriber.h"

namespace {

using namespace testing_support;

std::string last_line(const std::vector<std::string>& lines) {
  return lines.empty() ? "" : lines.back();
}

// Every sample line of a file, as printed.
std::vector<std::string> printed_file(const std::filesystem::path& file) {
  return sample_lines(file_lines(file));
}

// A received message's little-endian int16 items, as the printer would print them.
std::vector<std::string> message_lines(const std::vector<std::uint8_t>& message) {
  Samples samples(message.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(message[2 * i] | (message[2 * i + 1] << 8));
  return printed_lines(samples);
}

class ZmqPubTest : public ChainrunTest {};

// A string property in the profiles: its PRF default, the SAD's value and
// --set's, each taken as it stands, and configured as a string beside the shorts.
TEST(StringProperty, DefaultSadValueAndSettingAreTakenAsText) {
  const auto endpoint_of = [](const profiles::ComponentInstance& instance) {
    for (const auto& value : instance.configuration())
      if (value.id == "DCE:7c1f4e2a-9b36-4d0e-8a51-2f6c3d9e0b01") return value.text;
    return std::optional<std::string>();
  };
  profiles::Assembly assembly = profiles::load_assembly(std::filesystem::path(CHAIN_SOURCE_DIR) /
                                                        "waveforms" / "zmqchain.sad.xml");
  const profiles::ComponentInstance& bits = *assembly.find_instance("zmqbits1");
  const auto* definition = bits.package.find_property("endpoint");
  ASSERT_NE(definition, nullptr);
  EXPECT_TRUE(definition->text);
  EXPECT_EQ(definition->text_value, "tcp://127.0.0.1:5555");
  EXPECT_EQ(endpoint_of(bits), "tcp://127.0.0.1:5555");
  profiles::apply_setting(assembly, "zmqbits1.endpoint=ipc:///tmp/a b=c");
  EXPECT_EQ(endpoint_of(*assembly.find_instance("zmqbits1")), "ipc:///tmp/a b=c");
  for (const auto& value : assembly.find_instance("zmqbits1")->configuration()) {
    if (value.id != "DCE:7c1f4e2a-9b36-4d0e-8a51-2f6c3d9e0b01") {
      EXPECT_FALSE(value.text) << value.id;
    }
  }
  EXPECT_THROW(profiles::apply_setting(assembly, "zmqbits1.packet_bits=tcp://x"),
               std::invalid_argument);
}

// Messages of any length cut into packets of packet_bits (0: one per
// message), each byte's lowest bit kept, the rest held for the next message.
TEST(BitPackets, MessagesBecomePacketsOfTheAskedLength) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    std::size_t packet_bits;
    std::vector<Bytes> messages;
    std::vector<Bytes> packets;
    std::size_t pending;
  };
  const Case cases[] = {
      {"one packet per message", 0, {{1, 0, 1}, {}, {0}}, {{1, 0, 1}, {}, {0}}, 0},
      {"lowest bit of each byte", 0, {{2, 3, 255, 0x80, 0x41}}, {{0, 1, 1, 0, 1}}, 0},
      {"packets across messages",
       4,
       {{1, 1, 1}, {0, 0, 0, 0, 1}, {1}},
       {{1, 1, 1, 0}, {0, 0, 0, 1}},
       1},
      {"several packets in one message", 2, {{1, 0, 0, 1, 1}}, {{1, 0}, {0, 1}}, 1},
      {"a message shorter than a packet", 8, {{1, 1, 1}}, {}, 3},
  };
  for (const auto& c : cases) {
    zmqbits::BitPackets cutter(c.packet_bits);
    std::vector<Bytes> packets;
    for (const auto& message : c.messages)
      cutter.take(message, [&](std::span<const std::uint8_t> packet) {
        packets.emplace_back(packet.begin(), packet.end());
      });
    EXPECT_EQ(packets, c.packets) << c.name;
    EXPECT_EQ(cutter.pending(), c.pending) << c.name;
  }
}

// A refused endpoint stops the run before anything is launched, with one line
// that names the option, the endpoint and the rule it breaks.
TEST_F(ZmqPubTest, EndpointsThatAreRefusedLaunchNothing) {
  struct Case {
    std::string endpoint;
    std::string reason;
  };
  const Case cases[] = {
      {"tcp://*:5555", "would listen on every interface"},
      {"tcp://0.0.0.0:5555", "would listen on every interface"},
      {"tcp://localhost:5555", "does not name a numeric address"},
      {"tcp://127.0.0.1", "has no port"},
      {"tcp://127.0.0.1:0", "has no port from 1 to 65535"},
      {"tcp://127.0.0.1:70000", "has no port from 1 to 65535"},
      {"udp://127.0.0.1:5555", "is not tcp://ADDRESS:PORT"},
      {"ipc://", "has no path"},
  };
  Waveform w;
  for (const auto& c : cases) {
    auto run = chainrun(with_naming({"--zmq-pub", c.endpoint, "--frames", "1", w.sad_path()}));
    EXPECT_EQ(run->wait_exit(30s), 1) << c.endpoint;
    const std::string line = last_line(run->err_lines());
    EXPECT_EQ(line.rfind("chainrun: --zmq-pub " + c.endpoint + " ", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << c.endpoint << ": " << line;
    expect_nothing_left(w);
  }
  auto alone = chainrun(with_naming({"--zmq-subscribers", "1", w.sad_path()}));
  EXPECT_EQ(alone->wait_exit(30s), 1);
  EXPECT_NE(
      last_line(alone->err_lines()).find("--zmq-subscribers waits for subscribers of --zmq-pub"),
      std::string::npos);
}

// An endpoint someone else holds: one line with ZeroMQ's reason, nothing launched.
TEST_F(ZmqPubTest, EndpointInUseLaunchesNothing) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  Waveform w;
  auto run = chainrun(with_naming({"--zmq-pub", endpoint, "--frames", "1", w.sad_path()}));
  EXPECT_EQ(run->wait_exit(30s), 1);
  EXPECT_EQ(last_line(run->err_lines()),
            "chainrun: --zmq-pub: cannot bind " + endpoint + ": Address already in use");
  expect_nothing_left(w);
  ::close(holder);
}

// A plain ZeroMQ subscriber on ipc:// in a private folder: one message per
// packet, each the printed packet's samples as little-endian int16.
TEST_F(ZmqPubTest, EachPacketIsOneMessageOfLittleEndianSamples) {
  Waveform w;
  ScratchDirectory scratch;
  const std::string endpoint = "ipc://" + (scratch.path / "samples").string();
  zmqlink::ByteSubscriber subscriber(endpoint);
  const auto printed = scratch.path / "printed.txt";
  auto run = chainrun(with_naming({"--zmq-pub", endpoint, "--zmq-subscribers", "1", "--set",
                                   w.name("wavemold") + ".interpol_fac=4", "--frames", "2",
                                   "--output", printed.string(), w.sad_path()}));
  std::vector<std::vector<std::string>> received;
  std::vector<std::uint8_t> message;
  while (received.size() < 2 && subscriber.receive(message, 30s))
    received.push_back(message_lines(message));
  ASSERT_EQ(run->wait_exit(60s), 0) << last_line(run->err_lines());
  const auto frame = frame_lines(2047, -2047, 4);
  ASSERT_EQ(received.size(), 2u);
  for (const auto& packet : received) EXPECT_TRUE(packet == frame);
  EXPECT_TRUE(printed_file(printed) == frame_lines(2047, -2047, 4, 1, 2));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(scratch.path / "samples")))
      << "the endpoint's socket file goes with the run";
}

// A subscriber that stops reading costs the chain nothing: the printer's
// output stays exact while the packets it cannot take are dropped and counted.
TEST_F(ZmqPubTest, SubscriberThatStopsReadingOnlyCostsDrops) {
  Waveform w;
  ScratchDirectory scratch;
  const std::string endpoint = "ipc://" + (scratch.path / "samples").string();
  zmqlink::ByteSubscriber stalled(endpoint, 1);  // subscribes, never reads
  const auto printed = scratch.path / "printed.txt";
  constexpr int kFrames = 20;
  auto run =
      chainrun(with_naming({"--zmq-pub", endpoint, "--zmq-subscribers", "1", "--zmq-hwm", "1",
                            "--set", w.name("bitfeed") + ".delay=0", "--frames",
                            std::to_string(kFrames), "--output", printed.string(), w.sad_path()}));
  ASSERT_EQ(run->wait_exit(120s), 0) << last_line(run->err_lines());
  EXPECT_TRUE(printed_file(printed) == frame_lines(2047, -2047, 8, 1, kFrames));
  std::string summary;
  for (const auto& line : run->err_lines())
    if (line.rfind("chainrun: --zmq-pub " + endpoint + ": ", 0) == 0) summary = line;
  unsigned long long published = 0, dropped = 0;
  ASSERT_EQ(std::sscanf(summary.c_str() + summary.find(": ", 20) + 2,
                        "%llu packets published, %llu dropped", &published, &dropped),
            2)
      << summary;
  EXPECT_GT(dropped, 0u) << summary;
  EXPECT_GE(published + dropped, static_cast<unsigned long long>(kFrames)) << summary;
  EXPECT_NE(summary.find("(a subscriber did not keep up)"), std::string::npos) << summary;
}

// zmqbits takes its endpoint as a string property: checked as the tap's are
// (a connect may name any numeric address), reported by query, refused whole
// with the reason when it is not an endpoint or not a string.
TEST_F(ZmqPubTest, ZmqbitsEndpointIsAStringPropertyCheckedOnConfigure) {
  constexpr const char* kEndpoint = "DCE:7c1f4e2a-9b36-4d0e-8a51-2f6c3d9e0b01";
  auto bits = launch("zmqbits");
  const auto endpoint_now = [&] {
    CF::Properties asked;
    asked.length(1);
    asked[0].id = CORBA::string_dup(kEndpoint);
    bits.resource->query(asked);
    const char* text = nullptr;
    return (asked[0].value >>= text) ? std::string(text) : std::string("(no string)");
  };
  EXPECT_EQ(endpoint_now(), "tcp://127.0.0.1:5555");
  struct Case {
    const char* text;  // nullptr: a short instead of a string
    const char* reason;
  };
  const Case refused[] = {{"tcp://localhost:5555", "does not name a numeric address"},
                          {"pgm://239.1.1.1:5555", "is not tcp://"},
                          {nullptr, "holds no string"}};
  for (const auto& c : refused) {
    CF::Properties props;
    props.length(1);
    props[0].id = CORBA::string_dup(kEndpoint);
    if (c.text != nullptr)
      props[0].value <<= c.text;
    else
      props[0].value <<= CORBA::Short(5);
    try {
      bits.resource->configure(props);
      ADD_FAILURE() << (c.text ? c.text : "a short") << " was taken";
    } catch (const CF::PropertySet::InvalidConfiguration& error) {
      EXPECT_NE(std::string(error.msg.in()).find(c.reason), std::string::npos) << error.msg.in();
      EXPECT_EQ(error.invalidProperties.length(), 1u);
    }
  }
  EXPECT_EQ(endpoint_now(), "tcp://127.0.0.1:5555");
  CF::Properties props;
  props.length(1);
  props[0].id = CORBA::string_dup(kEndpoint);
  props[0].value <<= "tcp://127.0.0.2:4000";  // connected to only at start, and never started here
  bits.resource->configure(props);
  EXPECT_EQ(endpoint_now(), "tcp://127.0.0.2:4000");

  // chainctl sets it by name, as a string, and reads back what the component holds.
  const auto chainctl = [&](const std::string& assignment) {
    auto run = std::make_unique<ChildProcess>(
        program_path("chainctl"),
        std::vector<std::string>{"--naming", naming().corbaloc(), "set", bits.name, assignment});
    run->wait_exit(30s);
    return run;
  };
  auto set = chainctl("endpoint=ipc:///tmp/zmqbits-test");
  EXPECT_EQ(set->wait_exit(), 0) << last_line(set->err_lines());
  EXPECT_EQ(last_line(set->out_lines()),
            "set " + bits.name + " endpoint=ipc:///tmp/zmqbits-test: now ipc:///tmp/zmqbits-test");
  auto refused_set = chainctl("endpoint=tcp://localhost:1");
  EXPECT_EQ(refused_set->wait_exit(), 1);
  EXPECT_NE(last_line(refused_set->err_lines()).find("does not name a numeric address"),
            std::string::npos)
      << last_line(refused_set->err_lines());
  EXPECT_EQ(endpoint_now(), "ipc:///tmp/zmqbits-test");
  EXPECT_EQ(release(bits), 0);
}

}  // namespace
