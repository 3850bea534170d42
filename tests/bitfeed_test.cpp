// The bitfeed program through real CORBA, with a test sink on "dataOut".
#include <algorithm>
#include <numeric>

#include "bitfeed/frame.h"
#include "framework/port_statistics.h"
#include "tests/support/component_fixture.h"
#include "tests/support/expected_frames.h"
#include "tests/support/property_ids.h"

namespace {

using namespace testing_support;

using Bits = std::vector<std::uint8_t>;

void expect_bit_frame(const Bits& frame, const std::string& where) {
  ASSERT_EQ(frame.size(), 5060u) << where;
  EXPECT_TRUE(std::all_of(frame.begin(), frame.begin() + 4992, [](auto b) { return b == 1; }))
      << where;
  EXPECT_EQ(frame[4992], 0) << where;
  EXPECT_EQ(frame[4993], 1) << where;
  EXPECT_EQ(frame[5059], 0) << where;
  EXPECT_EQ(std::accumulate(frame.begin(), frame.end(), 0), 5002) << where;
  EXPECT_EQ(frame, expected_bit_frame()) << where;
}

bool is_zero_packet(const Bits& packet) {
  return packet.size() == 68 &&
         std::all_of(packet.begin(), packet.end(), [](auto b) { return b == 0; });
}

// The frame builder on its own, against the frame written out from the tail's ones.
TEST(BitFrame, BuilderGivesThePreambleAndTheTail) {
  std::vector<std::uint8_t> frame(bitfeed::kFrameLength + 1, 7);
  bitfeed::fill_bit_frame(frame.data());
  EXPECT_EQ(frame.back(), 7) << "nothing written beyond the frame";
  frame.pop_back();
  EXPECT_EQ(frame, expected_bit_frame());
  std::vector<std::uint8_t> zeros(bitfeed::kZeroPacketLength + 1, 7);
  bitfeed::fill_zero_packet(zeros.data());
  std::vector<std::uint8_t> expected_zeros(68, 0);
  expected_zeros.push_back(7);
  EXPECT_EQ(zeros, expected_zeros) << "68 zeros and nothing beyond";
}

class BitfeedTest : public ComponentTest {
 protected:
  void SetUp() override {
    feed_ = launch("bitfeed");
    ASSERT_FALSE(CORBA::is_nil(feed_.resource));
    CORBA::Object_var sink_ref = sink_.activate();
    connect(feed_.resource, "dataOut", sink_ref, "to-test-sink");
  }
  void TearDown() override {
    feed_.resource->stop();
    EXPECT_EQ(release(feed_), 0);
  }

  void set(CORBA::Short delay, CORBA::Short type_of_output) {
    feed_.resource->configure(
        properties({short_property(kDelay, delay), short_property(kTypeOfOutput, type_of_output)}));
  }

  // Waits until no packet has arrived for `quiet`.
  std::size_t settle(std::chrono::milliseconds quiet = 300ms) {
    std::size_t seen = sink_.count();
    for (;;) {
      std::this_thread::sleep_for(quiet);
      const std::size_t now = sink_.count();
      if (now == seen) return now;
      seen = now;
    }
  }

  // Frames the feed's port has handed to the sink and had returned: once it
  // counts a frame, the producer is past that pushPacket.
  std::uint64_t delivered() {
    CF::Properties props = properties({short_property("port_connections::dataOut", 0)});
    feed_.resource->query(props);
    const CORBA::AnySeq* connections = nullptr;
    const CF::Properties* members = nullptr;
    if (!(props[0].value >>= connections) || connections->length() != 1 ||
        !((*connections)[0] >>= members))
      return 0;
    return sca::port_statistics::member<CORBA::ULongLong>(*members,
                                                          sca::port_statistics::kDelivered)
        .value_or(0);
  }

  // Returns once the producer has sent `frames` and gone on into the pause
  // after the last: its pushPacket has returned, and the few steps from there
  // into the wait take far less than the grace given here.
  bool wait_for_pause_after(std::uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (delivered() < frames) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(200ms);
    return true;
  }

  Launched feed_;
  CharSink sink_;
};

TEST_F(BitfeedTest, NothingBeforeStartThenExactFrames) {
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink_.count(), 0u) << "nothing before start";
  set(0, 0);
  feed_.resource->start();
  ASSERT_TRUE(sink_.wait_for(3));
  feed_.resource->stop();
  const auto packets = sink_.packets();
  for (std::size_t i = 0; i < packets.size(); ++i)
    expect_bit_frame(packets[i], "packet " + std::to_string(i));
}

TEST_F(BitfeedTest, TypeOfOutputSelectsThePacket) {
  const std::vector<std::pair<CORBA::Short, bool>> selectors = {
      {1, true}, {0, false}, {2, false}, {-1, false}};
  for (const auto& [type_of_output, zero_packets] : selectors) {
    set(0, type_of_output);
    const std::size_t before = settle();
    feed_.resource->start();
    ASSERT_TRUE(sink_.wait_for(before + 3)) << "type_of_output " << type_of_output;
    feed_.resource->stop();
    settle();
    const auto packets = sink_.packets();
    for (std::size_t i = before; i < packets.size(); ++i) {
      if (zero_packets) {
        EXPECT_TRUE(is_zero_packet(packets[i]))
            << "type_of_output " << type_of_output << " packet " << i;
      } else {
        expect_bit_frame(packets[i], "type_of_output " + std::to_string(type_of_output));
      }
    }
  }
}

TEST_F(BitfeedTest, SecondStartDoesNotAddAStream) {
  set(300, 0);
  feed_.resource->start();
  feed_.resource->start();
  ASSERT_TRUE(sink_.wait_for(1));
  std::this_thread::sleep_for(700ms);
  // From its first frame, one stream sends at 0, 300 and 600 ms; two would have sent six.
  EXPECT_LE(sink_.count(), 4u);
}

TEST_F(BitfeedTest, StopDuringThePauseEndsItAndStartBeginsAFreshStream) {
  set(10000, 0);
  feed_.resource->start();
  // A stop that came before the pause would not show a pause that ignores it.
  ASSERT_TRUE(wait_for_pause_after(1));
  const auto before_stop = std::chrono::steady_clock::now();
  feed_.resource->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 2s)
      << "stop does not wait for the pause";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink_.count(), 1u) << "nothing after stop";

  // Were the old thread still asleep, this stream would wait 10 s or run beside it.
  feed_.resource->start();
  ASSERT_TRUE(sink_.wait_for(2, 3s)) << "a new stream starts at once";
  expect_bit_frame(sink_.packets()[1], "first frame of the new stream");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink_.count(), 2u) << "one stream, pausing 10 s";
}

TEST_F(BitfeedTest, SwitchingTypeOfOutputWhileRunning) {
  set(20, 1);
  feed_.resource->start();
  ASSERT_TRUE(sink_.wait_for(5));
  set(20, 0);
  const auto has_frame_after = [&](std::size_t from) {
    const auto packets = sink_.packets();
    return std::any_of(packets.begin() + static_cast<long>(from), packets.end(),
                       [](const Bits& p) { return p.size() == 5060; });
  };
  const std::size_t switched = sink_.count();
  for (int i = 0; i < 1000 && !has_frame_after(switched); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(has_frame_after(switched));
  set(20, 1);
  const std::size_t back = sink_.count();
  ASSERT_TRUE(sink_.wait_for(back + 20));
  feed_.resource->stop();
  const auto packets = sink_.packets();
  EXPECT_TRUE(is_zero_packet(packets.back()));
  for (const auto& packet : packets) EXPECT_TRUE(packet.size() == 68 || packet.size() == 5060);
}

TEST_F(BitfeedTest, PacingIsAPauseAfterEveryFrame) {
  // Three frames hold two pauses: at least 400 ms at a delay of 200 ms. A
  // negative delay is no pause: were its magnitude slept, three frames at
  // -2000 would take 4 s, and were it taken as unsigned, hours.
  struct Pacing {
    CORBA::Short delay;
    bool pauses;
  };
  for (const auto& [delay, pauses] : {Pacing{200, true}, Pacing{-2000, false}}) {
    set(delay, 0);
    const std::size_t before = settle();
    const auto started = std::chrono::steady_clock::now();
    feed_.resource->start();
    ASSERT_TRUE(sink_.wait_for(before + 3, 10s)) << "delay " << delay;
    const auto took = std::chrono::steady_clock::now() - started;
    feed_.resource->stop();
    if (pauses) {
      EXPECT_GE(took, 400ms) << "delay " << delay;
    } else {
      EXPECT_LT(took, 2s) << "delay " << delay << " is no pause";
    }
  }
}

TEST_F(BitfeedTest, ConfigureListsItsPropertiesAtDebugLevelZero) {
  set(5, 0);
  feed_.resource->configure(CF::Properties());
  ASSERT_TRUE(feed_.process->wait_for_out_lines(5)) << "the identifier line and four listing lines";
  const auto lines = feed_.process->out_lines();
  const std::vector<std::string> expected = {
      "props length : 2", std::string("Property id : ") + kDelay,
      std::string("Property id : ") + kTypeOfOutput, "props length : 0"};
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), expected);
  CF::Properties all;
  feed_.resource->query(all);
  EXPECT_EQ(short_value(all, kDelay), 5);
  EXPECT_EQ(short_value(all, kTypeOfOutput), 0);
}

TEST_F(BitfeedTest, DefaultsAreHundredMillisecondFrames) {
  CF::Properties all;
  feed_.resource->query(all);
  EXPECT_EQ(short_value(all, kDelay), 100);
  EXPECT_EQ(short_value(all, kTypeOfOutput), 0);
  EXPECT_THROW(CORBA::Object_var p = feed_.resource->getPort("dataIn"),
               CF::PortSupplier::UnknownPort);
}

}  // namespace
