// The data ports in one process: fan-out, connection errors, FIFO order,
// backpressure and a dead peer among live ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "framework/standard_interfaces.h"
#include "tests/support/corba_client.h"

namespace {

using namespace testing_support;

// A sink that appends its tag to a shared log for every packet, so the order
// of delivery across connections shows.
class TaggedSink : public virtual POA_standardInterfaces::realShort, public ActiveServant {
 public:
  TaggedSink(char tag, std::string& log, std::mutex& mutex) : tag_(tag), log_(log), mutex_(mutex) {}
  ~TaggedSink() override { deactivate(); }
  void pushPacket(const PortTypes::ShortSequence&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(tag_);
  }

 private:
  char tag_;
  std::string& log_;
  std::mutex& mutex_;
};

// getData with a time limit: a port that never hands a packet over ends the
// suite with a line saying so instead of hanging it. The taker is then stuck
// inside the port, so nothing can be unwound safely and the process ends.
template <class Port, class Packet>
void get_data_within(Port& input, Packet*& packet, std::chrono::seconds limit = 10s) {
  std::promise<void> taken;
  std::future<void> returned = taken.get_future();
  std::thread taker([&] {
    input.getData(packet);
    taken.set_value();
  });
  if (returned.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "getData did not return within %lld s: the port kept the packet\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  taker.join();
}

class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override { test_orb(); }

  static CF::Port_ptr port_of(standardInterfaces_i::realShort_u& uses, const char* name) {
    CORBA::Object_var object = uses.getPort(name);
    return CF::Port::_narrow(object);
  }
};

TEST_F(PortsTest, GetPortAnswersOnlyItsOwnName) {
  standardInterfaces_i::realShort_u uses("samplesOut");
  standardInterfaces_i::realChar_p provides("dataIn", 5);
  for (const char* other : {"", "samplesout", "samplesOut ", "dataIn"}) {
    CORBA::Object_var answer = uses.getPort(other);
    EXPECT_TRUE(CORBA::is_nil(answer)) << "uses port asked for \"" << other << "\"";
  }
  CORBA::Object_var mine = uses.getPort("samplesOut");
  EXPECT_FALSE(CORBA::is_nil(CF::Port_var(CF::Port::_narrow(mine))));
  CORBA::Object_var input = provides.getPort("dataIn");
  EXPECT_FALSE(CORBA::is_nil(
      standardInterfaces::realChar_var(standardInterfaces::realChar::_narrow(input))));
}

TEST_F(PortsTest, FanOutFollowsConnectionOrder) {
  std::string log;
  std::mutex mutex;
  TaggedSink a('a', log, mutex), b('b', log, mutex), c('c', log, mutex);
  standardInterfaces_i::realShort_u uses("out");
  CF::Port_var port = port_of(uses, "out");
  CORBA::Object_var ra = a.activate(), rb = b.activate(), rc = c.activate();
  port->connectPort(rc, "third-made-first");
  port->connectPort(ra, "second");
  port->connectPort(rb, "third");
  uses.pushPacket(short_packet({1, 2, 3}));
  EXPECT_EQ(log, "cab");
  port->disconnectPort("second");
  uses.pushPacket(short_packet({4}));
  EXPECT_EQ(log, "cabcb");
  EXPECT_EQ(uses.connection_count(), 2u);
}

TEST_F(PortsTest, ConnectionErrors) {
  standardInterfaces_i::realShort_u uses("out");
  CF::Port_var port = port_of(uses, "out");
  ShortSink sink;
  CharSink wrong_kind;
  CORBA::Object_var good = sink.activate();
  CORBA::Object_var wrong = wrong_kind.activate();
  port->connectPort(good, "taken");

  enum class Error { kInvalidPort, kOccupiedPort };
  struct Case {
    const char* name;
    std::function<void()> call;
    Error expected;
  };
  const std::vector<Case> cases = {
      {"nil reference", [&] { port->connectPort(CORBA::Object::_nil(), "nil"); },
       Error::kInvalidPort},
      {"wrong packet interface", [&] { port->connectPort(wrong, "wrong"); }, Error::kInvalidPort},
      {"id already connected", [&] { port->connectPort(good, "taken"); }, Error::kOccupiedPort},
      {"disconnect of an unknown id", [&] { port->disconnectPort("never-made"); },
       Error::kInvalidPort},
      {"disconnect of a near-miss id", [&] { port->disconnectPort("Taken"); }, Error::kInvalidPort},
  };
  for (const auto& c : cases) {
    std::optional<Error> raised;
    try {
      c.call();
    } catch (const CF::Port::InvalidPort&) {
      raised = Error::kInvalidPort;
    } catch (const CF::Port::OccupiedPort&) {
      raised = Error::kOccupiedPort;
    }
    EXPECT_EQ(raised, c.expected) << c.name;
  }
  EXPECT_EQ(uses.connection_count(), 1u) << "failed calls change nothing";
}

TEST_F(PortsTest, ProvidesPortIsAFifoThatPushesBackWhenFull) {
  constexpr unsigned kCapacity = 2;
  constexpr int kPackets = 12;
  standardInterfaces_i::realShort_p input("in", kCapacity);
  CORBA::Object_var object = input.getPort("in");
  standardInterfaces::realShort_var peer = standardInterfaces::realShort::_narrow(object);

  std::atomic<int> pushed{0};
  std::thread sender([&] {
    for (int i = 0; i < kPackets; ++i) {
      peer->pushPacket(short_packet({static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i)}));
      ++pushed;
    }
  });
  // Nobody takes packets yet: the sender must stop at the capacity.
  for (int i = 0; i < 500 && pushed.load() < static_cast<int>(kCapacity); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pushed.load(), static_cast<int>(kCapacity));
  EXPECT_EQ(input.queued(), kCapacity);

  for (int i = 0; i < kPackets; ++i) {
    PortTypes::ShortSequence* packet = nullptr;
    get_data_within(input, packet);
    ASSERT_EQ(packet->length(), 2u);
    EXPECT_EQ((*packet)[0], i) << "packets come out in arrival order";
    EXPECT_EQ((*packet)[1], -i);
    EXPECT_LE(input.queued(), kCapacity);
    input.bufferEmptied();
  }
  sender.join();
  EXPECT_EQ(pushed.load(), kPackets);
  EXPECT_EQ(input.queued(), 0u);
}

TEST_F(PortsTest, EmptyPacketsPassAndKeepTheSlotStorage) {
  standardInterfaces_i::realShort_p input("in", 1);
  CORBA::Object_var object = input.getPort("in");
  standardInterfaces::realShort_var peer = standardInterfaces::realShort::_narrow(object);
  // The owner gives each packet back before the next is sent, so the buffer it
  // gave back is the one the next packet is read into: one buffer carries them
  // all. From the third round on it has held a packet of 4, so every packet,
  // an empty one too, sits in storage of 4 that is already there: no buffer is
  // freed, made or grown, and no second one is brought in.
  constexpr std::size_t kLongest = 4;
  constexpr int kRounds = 4;
  std::set<const CORBA::Short*> storage;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::size_t length : {kLongest, std::size_t{0}, std::size_t{3}}) {
      const std::string where =
          "round " + std::to_string(round) + ", packet of " + std::to_string(length);
      std::thread sender(
          [&] { peer->pushPacket(short_packet(std::vector<std::int16_t>(length, 7))); });
      PortTypes::ShortSequence* packet = nullptr;
      get_data_within(input, packet);
      ASSERT_EQ(packet->length(), length) << where;
      for (CORBA::ULong i = 0; i < packet->length(); ++i) EXPECT_EQ((*packet)[i], 7) << where;
      if (round >= 2) {
        EXPECT_GE(packet->maximum(), kLongest) << where << ": its storage was given up";
        storage.insert(packet->get_buffer());
      }
      input.bufferEmptied();
      sender.join();
    }
  }
  EXPECT_EQ(storage.size(), 1u) << "the buffer last given back, and no other";
  EXPECT_EQ(storage.count(nullptr), 0u);
}

TEST_F(PortsTest, DeadPeerIsReportedOnceAndTheOthersStillReceive) {
  standardInterfaces_i::realShort_u uses("samplesOut");
  CF::Port_var port = port_of(uses, "samplesOut");
  ShortSink before, after;
  ShortSink doomed;
  CORBA::Object_var rb = before.activate(), ra = after.activate(), rd = doomed.activate();
  port->connectPort(rb, "before");
  port->connectPort(rd, "doomed");
  port->connectPort(ra, "after");
  doomed.deactivate();  // the peer is gone

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    EXPECT_NO_THROW(uses.pushPacket(short_packet({static_cast<std::int16_t>(i)})));
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(before.count(), 3u);
  EXPECT_EQ(after.count(), 3u);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one line, at once: " << errors;
  EXPECT_EQ(errors.rfind("port \"samplesOut\": connection \"doomed\": packet not delivered: "
                         "the receiver no longer exists (OBJECT_NOT_EXIST",
                         0),
            0u)
      << errors;

  // The two failures since, not yet summarised, are said when it goes.
  ::testing::internal::CaptureStderr();
  port->disconnectPort("doomed");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(
                "port \"samplesOut\": connection \"doomed\": disconnected; 2 more packets not "
                "delivered: the receiver no longer exists",
                0),
            0u);
}

TEST_F(PortsTest, ConnectionsChangingDuringPushesAreSafe) {
  standardInterfaces_i::realShort_u uses("out");
  CF::Port_var port = port_of(uses, "out");
  ShortSink steady, flapping;
  CORBA::Object_var rs = steady.activate(), rf = flapping.activate();
  port->connectPort(rs, "steady");
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 300; ++i) {
      port->connectPort(rf, "flapping");
      port->disconnectPort("flapping");
    }
    done = true;
  });
  int pushes = 0;
  while (!done) {
    uses.pushPacket(short_packet({1}));
    ++pushes;
  }
  changer.join();
  EXPECT_EQ(steady.count(), static_cast<std::size_t>(pushes));
  EXPECT_LE(flapping.count(), static_cast<std::size_t>(pushes));
}

}  // namespace
