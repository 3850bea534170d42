// The chain against real GNU Radio flowgraphs over ZeroMQ: a sub_source
// receives exactly the samples the printer prints, and a pub_sink's random
// bits come back from zmqbits and the shaper exactly as the reference shapes
// them. Skipped (77) where GNU Radio's Python blocks are not installed.
#include <signal.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "support/loopback.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/sample_lines.h"
#include "wavemold/shaping.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Receives `count` int16 items from a publisher and writes them raw to a file.
const char* const kReceiver = R"(
import sys
from gnuradio import gr, blocks, zeromq
endpoint, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
tb = gr.top_block()
source = zeromq.sub_source(2, 1, endpoint, 100, False, -1, "")
tb.connect(source, blocks.head(2, count), blocks.file_sink(2, out, True))
tb.run()
)";

// Publishes the bytes of a file over and over, paced, until it is ended.
const char* const kSender = R"(
import sys, time
from gnuradio import gr, blocks, zeromq
endpoint, bits_file = sys.argv[1], sys.argv[2]
tb = gr.top_block()
source = blocks.vector_source_b(list(open(bits_file, "rb").read()), True)
sink = zeromq.pub_sink(1, 1, endpoint, 100, False, -1, "", False)
tb.connect(source, blocks.throttle(1, 200000), sink)
tb.start()
time.sleep(120)
)";

std::vector<std::string> printed_file(const fs::path& file) {
  return sample_lines(file_lines(file));
}

std::string last_line(const std::vector<std::string>& lines) {
  return lines.empty() ? "" : lines.back();
}

std::unique_ptr<ChildProcess> flowgraph(const fs::path& folder, const char* script,
                                        const std::vector<std::string>& args) {
  const fs::path file = folder / "flowgraph.py";
  write_file(file, script);
  std::vector<std::string> all = {file.string()};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(CHAIN_SYSTEM_PYTHON, all);
}

class GnuRadioTest : public ChainrunTest {};

// sub_source with item size 2 reads the tap's messages as the printer's samples.
TEST_F(GnuRadioTest, SubSourceReceivesThePrintedSamples) {
  constexpr int kFrames = 3;
  for (const bool ipc : {false, true}) {
    Waveform w;
    ScratchDirectory scratch;
    const std::string endpoint =
        ipc ? "ipc://" + (scratch.path / "samples").string()
            : "tcp://127.0.0.1:" + std::to_string(support::free_loopback_port());
    const fs::path received = scratch.path / "received.raw", printed = scratch.path / "printed.txt";
    auto receiver = flowgraph(scratch.path, kReceiver,
                              {endpoint, std::to_string(kFrames * 40480), received.string()});
    // Two frames more than the flowgraph takes: it must see the printed ones whole.
    auto run = chainrun(
        with_naming({"--zmq-pub", endpoint, "--zmq-subscribers", "1", "--frames",
                     std::to_string(kFrames + 2), "--output", printed.string(), w.sad_path()}));
    ASSERT_EQ(run->wait_exit(120s), 0) << endpoint << ": " << last_line(run->err_lines());
    ASSERT_EQ(receiver->wait_exit(60s), 0) << endpoint << ": " << last_line(receiver->err_lines());
    const std::string raw = read_file(received);
    Samples samples(raw.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                             (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
    const auto lines = printed_lines(samples);
    const auto frame = frame_lines(2047, -2047, 8);
    ASSERT_EQ(lines.size(), frame.size() * kFrames) << endpoint;
    const auto printed_frames = packets_of(printed_file(printed));
    ASSERT_EQ(printed_frames.size(), static_cast<std::size_t>(kFrames + 2)) << endpoint;
    for (int f = 0; f < kFrames; ++f) {
      const std::vector<std::string> got(lines.begin() + f * frame.size(),
                                         lines.begin() + (f + 1) * frame.size());
      // Each frame's samples restart their numbering, as the printer's do.
      EXPECT_TRUE(printed_lines(Samples(samples.begin() + f * frame.size(),
                                        samples.begin() + (f + 1) * frame.size())) ==
                  printed_frames[f])
          << endpoint << ": frame " << f;
    }
  }
}

// The shipped zmqchain (zmqbits -> wavemold -> symdump) with its profiles
// copied beside it, its usage names made unique and its endpoint replaced.
fs::path bit_chain(const fs::path& folder, const std::string& suffix, const std::string& endpoint) {
  const fs::path source = CHAIN_SOURCE_DIR;
  std::string sad = read_file(source / "waveforms" / "zmqchain.sad.xml");
  const auto replace = [&sad](const std::string& from, const std::string& to) {
    const auto at = sad.find(from);
    if (at == std::string::npos) throw std::runtime_error("not in zmqchain.sad.xml: " + from);
    sad.replace(at, from.size(), to);
  };
  for (const std::string component : {"zmqbits", "wavemold", "symdump"}) {
    fs::create_directories(folder / component);
    for (const char* kind : {".spd.xml", ".scd.xml", ".prf.xml"})
      fs::copy_file(source / component / "profile" / (component + kind),
                    folder / component / (component + kind));
    replace("../" + component + "/profile/", component + "/");
    replace("<usagename>" + component + "1<", "<usagename>" + component + "1-" + suffix + "<");
  }
  replace("value=\"tcp://127.0.0.1:5555\"", "value=\"" + endpoint + "\"");
  write_file(folder / "zmqchain.sad.xml", sad);
  return folder / "zmqchain.sad.xml";
}

Samples shaped(const std::vector<std::uint8_t>& bits, std::int16_t interpol_fac) {
  Samples samples(wavemold::shaped_length(bits.size(), interpol_fac));
  wavemold::shape_symbols_reference(bits, 2047, -2047, 1, interpol_fac, samples);
  return samples;
}

// count bits of the endless repetition of bits, from position at.
std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& bits, std::size_t at,
                                   std::size_t count) {
  std::vector<std::uint8_t> run(count);
  for (std::size_t i = 0; i < count; ++i) run[i] = bits[(at + i) % bits.size()];
  return run;
}

// pub_sink publishes random bits over and over; the chain joins the stream
// somewhere, so the first packet's place in the repetition is found first and
// every packet after it must be the reference shaping of the bits that follow.
TEST_F(GnuRadioTest, PubSinkBitsComeBackShapedAsTheReference) {
  constexpr std::size_t kBits = 7919;  // a prime: no packet length divides it
  constexpr std::size_t kPacketBits = 1000;
  constexpr std::int16_t kInterpolFac = 4;
  constexpr int kPackets = 6;
  std::mt19937 random(23);
  std::vector<std::uint8_t> bits(kBits);
  for (auto& bit : bits) bit = static_cast<std::uint8_t>(random() & 1);

  ScratchDirectory scratch;
  const std::string suffix = unique_name("g");
  const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(support::free_loopback_port());
  write_file(scratch.path / "bits.raw", std::string(bits.begin(), bits.end()));
  auto sender = flowgraph(scratch.path, kSender, {endpoint, (scratch.path / "bits.raw").string()});
  const fs::path sad = bit_chain(scratch.path, suffix, endpoint),
                 printed = scratch.path / "printed.txt";
  auto run = chainrun(with_naming(
      {"--set", "zmqbits1-" + suffix + ".packet_bits=" + std::to_string(kPacketBits), "--set",
       "wavemold1-" + suffix + ".interpol_fac=" + std::to_string(kInterpolFac), "--frames",
       std::to_string(kPackets), "--output", printed.string(), sad.string()}));
  const auto status = run->wait_exit(120s);
  sender->kill_now(SIGTERM);
  sender->wait_exit(10s);
  ASSERT_EQ(status, 0) << last_line(run->err_lines());

  const auto packets = packets_of(printed_file(printed));
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kPackets));
  const std::size_t head = 64;  // bits compared while the place is looked for
  std::optional<std::size_t> place;
  for (std::size_t at = 0; at < kBits && !place; ++at) {
    const auto lines = printed_lines(shaped(repeated(bits, at, head), kInterpolFac));
    if (std::equal(lines.begin(), lines.end(), packets[0].begin())) place = at;
  }
  ASSERT_TRUE(place) << "the first packet is no stretch of the published bits";
  for (int p = 0; p < kPackets; ++p)
    EXPECT_TRUE(
        packets[p] ==
        printed_lines(shaped(repeated(bits, *place + p * kPacketBits, kPacketBits), kInterpolFac)))
        << "packet " << p;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ChildProcess probe(CHAIN_SYSTEM_PYTHON, {"-c", "from gnuradio import gr, blocks, zeromq"});
  if (probe.wait_exit(60s) != 0) {
    std::printf(
        "gnuradio_test: skipped: GNU Radio's Python blocks (gnuradio.zeromq) are not "
        "installed for %s (the Debian package gnuradio)\n",
        CHAIN_SYSTEM_PYTHON);
    return 77;
  }
  return RUN_ALL_TESTS();
}
