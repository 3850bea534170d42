// The chain under load, faults and bad input: nothing lost, nothing hung,
// every program still serving or ending cleanly.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>

#include "support/loopback.h"
#include "tests/support/component_fixture.h"
#include "tests/support/property_ids.h"
#include "wavemold/shaping.h"

namespace {

using namespace testing_support;


// Runs the programs as child processes over CORBA and judges them from outside, by the packets
// they deliver, their output lines, exit status and memory. In the usual chain bitfeed's dataOut
// feeds wavemold's dataIn, and wavemold's samplesOut goes to symdump or to a sink servant inside
// the test process. Sinks are called on other threads while the test thread reads their atomic
// counters, so the tests poll with a time limit and compare afterwards. Connections are made
// before the generator starts, so that the counts cover the whole stream, and programs are
// released from the producing end down.
std::vector<std::int16_t> zero_packet_samples() {
  std::vector<std::int16_t> samples(68 * 8);
  wavemold::shape_symbols_reference(std::vector<std::uint8_t>(68, 0), 2047, -2047, 1, 8, samples);
  return samples;
}

// Resident memory of a process in KiB: current (VmRSS) or peak (VmHWM).
long memory_kib(pid_t pid, const std::string& field) {
  // A process that has gone has no status file, so the loop reads nothing and the result is -1.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// A sample sink that checks every packet against the expected one and keeps
// only counts; optionally slow.
class CheckingSink : public virtual POA_standardInterfaces::realShort, public ActiveServant {
 public:
  // With a delay of zero the sink takes packets as fast as they come; the soak pairs such a sink
  // with a slow one.
  CheckingSink(std::vector<std::int16_t> expected, std::chrono::microseconds delay)
      : expected_(std::move(expected)), delay_(delay) {}
  // Deactivation comes in the most derived destructor, while the members that pushPacket uses
  // still exist.
  ~CheckingSink() override { deactivate(); }
  void pushPacket(const PortTypes::ShortSequence& packet) override {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    // The length is compared first, because std::equal reads as many samples from the packet as
    // expected_ holds and would run past a shorter one.
    const bool right = packet.length() == expected_.size() &&
                       std::equal(expected_.begin(), expected_.end(), packet.get_buffer());
    (right ? good : bad)++;
  }
  // Incremented only after the delay, so a packet still being held up is in neither count. Their
  // sum is the number of packets fully handled.
  std::atomic<long> good{0}, bad{0};

 private:
  std::vector<std::int16_t> expected_;
  std::chrono::microseconds delay_;
};

class CountingCharSink : public virtual POA_standardInterfaces::realChar, public ActiveServant {
 public:
  ~CountingCharSink() override { deactivate(); }
  // The content is ignored: this sink sits beside wavemold on the same output port and only tells
  // how many packets bitfeed has sent.
  void pushPacket(const PortTypes::CharSequence&) override { ++count; }
  std::atomic<long> count{0};
};

// A sink that stops taking packets until it is let go.
class HangingSink : public virtual POA_standardInterfaces::realShort, public ActiveServant {
 public:
  ~HangingSink() override {
    // A held pushPacket waits on mutex_ and released_, which must outlive it.
    let_go();  // the held call must end before the servant goes
    deactivate();
  }
  void pushPacket(const PortTypes::ShortSequence&) override {
    // Counted before the wait, so that the test can see a call that is being held.
    ++calls;
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups and lets a call that comes after let_go()
    // return at once.
    released_.wait(lock, [&] { return let_go_; });
  }
  void let_go() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never reset: once let go, the sink holds no later packet, and a second let_go() changes
    // nothing.
    let_go_ = true;
    released_.notify_all();
  }
  std::atomic<long> calls{0};

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool let_go_ = false;
};

class RobustnessTest : public ComponentTest {
 protected:
  // Configures before starting, so that the first packet already has the chosen type. The soak
  // relies on this type giving packets of 68 zero symbols, since its sinks compare each one with
  // zero_packet_samples(). The delay of 0 keeps the chain under full load.
  void feed_zero_packets(Launched& feed) {
    feed.resource->configure(
        properties({short_property(kTypeOfOutput, 1), short_property(kDelay, 0)}));
    feed.resource->start();
  }
  // Makes a real remote call, so true means that the process is alive and still serving requests,
  // not merely that the reference is set.
  static bool answers(CF::Resource_ptr resource) {
    try {
      CORBA::String_var id = resource->identifier();
      return true;
    } catch (const CORBA::Exception&) {
      return false;
    }
  }
};

// ---- load ---------------------------------------------------------------------

TEST_F(RobustnessTest, SoakWithSlowSinksLosesNothingAndKeepsMemoryFlat) {
  const char* soak = std::getenv("SOAK_SECONDS");
  // The time is shared by the two passes: the default of 30 gives each one 15 s, made of 2 s of
  // warm-up and 13 s of load. Text that is not a number counts as 0 and is raised to 2.
  const int seconds = soak != nullptr ? std::max(2, std::atoi(soak)) : 30;
  for (const int sinks : {1, 2}) {
    Launched shaper = launch("wavemold");
    Launched feed = launch("bitfeed");
    CountingCharSink sent;
    std::vector<std::unique_ptr<CheckingSink>> received;
    received.push_back(
        std::make_unique<CheckingSink>(zero_packet_samples(), 2ms));  // deliberately slow
    if (sinks == 2) received.push_back(std::make_unique<CheckingSink>(zero_packet_samples(), 0us));
    for (std::size_t i = 0; i < received.size(); ++i) {
      CORBA::Object_var sink = received[i]->activate();
      // Each sink needs a connection id of its own, because a port refuses an id that is already
      // taken.
      connect(shaper.resource, "samplesOut", sink, ("sink-" + std::to_string(i)).c_str());
    }
    CORBA::Object_var shaper_in = shaper.resource->getPort("dataIn");
    CORBA::Object_var counter = sent.activate();
    connect(feed.resource, "dataOut", shaper_in, "feed-shaper");
    // The counter hangs on the same port as wavemold, so sent.count is the figure that every
    // sample sink has to reach.
    connect(feed.resource, "dataOut", counter, "feed-counter");

    feed_zero_packets(feed);
    // The first reading waits until start-up allocations and queues have settled; otherwise they
    // would count as growth.
    std::this_thread::sleep_for(2s);
    const long shaper_rss_early = memory_kib(shaper.process->pid(), "VmRSS");
    const long feed_rss_early = memory_kib(feed.process->pid(), "VmRSS");
    // For a total below 4 s this is negative, and sleep_for then returns at once, leaving just the
    // warm-up.
    std::this_thread::sleep_for(std::chrono::seconds(seconds / 2 - 2));
    // The stream must stop before the drain, or the count the sinks are chasing would keep moving.
    feed.resource->stop();
    // Drain: every packet that left bitfeed reaches every sink.
    for (int i = 0; i < 1000; ++i) {
      bool drained = true;
      // Wrong packets count as arrived too, so bad content ends the drain normally and shows up in
      // the checks below. The loop gives up after about 10 s, and a shortfall then fails the
      // comparison with sent.count.
      for (const auto& sink : received) drained &= sink->good + sink->bad >= sent.count;
      if (drained) break;
      std::this_thread::sleep_for(10ms);
    }
    // Leaves time for a packet still on its way, or delivered twice, to show in the counts before
    // they are compared.
    std::this_thread::sleep_for(200ms);
    const long shaper_rss_late = memory_kib(shaper.process->pid(), "VmRSS");
    const long feed_rss_late = memory_kib(feed.process->pid(), "VmRSS");
    // Without a minimum, a chain that sent nothing would pass the comparisons below with 0 equal
    // to 0.
    ASSERT_GT(sent.count, 100) << sinks << " sinks";
    // A failed reading is -1, which would make the growth figures meaningless.
    for (const long rss : {shaper_rss_early, feed_rss_early, shaper_rss_late, feed_rss_late})
      ASSERT_GT(rss, 0) << "resident memory read from /proc while the programs run";
    for (const auto& sink : received) {
      EXPECT_EQ(sink->good.load(), sent.count.load()) << sinks << " sinks: every packet arrives";
      EXPECT_EQ(sink->bad.load(), 0) << sinks << " sinks: with the right content";
    }
    // The limit is growth of 2 MiB between the two readings. A queue that grew without bound
    // behind the 2 ms sink would show up here.
    EXPECT_LT(shaper_rss_late - shaper_rss_early, 2048) << "wavemold memory stays flat";
    EXPECT_LT(feed_rss_late - feed_rss_early, 2048) << "bitfeed memory stays flat";
    RecordProperty("sinks_" + std::to_string(sinks) + "_packets",
                   std::to_string(sent.count.load()));
    // The peaks are read before the release, while the processes still have their /proc entries.
    RecordProperty("sinks_" + std::to_string(sinks) + "_wavemold_peak_kib",
                   std::to_string(memory_kib(shaper.process->pid(), "VmHWM")));
    RecordProperty("sinks_" + std::to_string(sinks) + "_bitfeed_peak_kib",
                   std::to_string(memory_kib(feed.process->pid(), "VmHWM")));
    std::printf(
        "soak, %d sink(s): %ld packets through; peak RSS wavemold %ld KiB, bitfeed %ld KiB\n",
        sinks, sent.count.load(), memory_kib(shaper.process->pid(), "VmHWM"),
        memory_kib(feed.process->pid(), "VmHWM"));
    EXPECT_EQ(release(feed), 0);
    EXPECT_EQ(release(shaper), 0);
  }
}

// ---- faults -------------------------------------------------------------------

TEST_F(RobustnessTest, PrinterKilledMidStream) {
  Launched printer = launch("symdump");
  Launched shaper = launch("wavemold");
  Launched feed = launch("bitfeed");
  CORBA::Object_var printer_in = printer.resource->getPort("in");
  CORBA::Object_var shaper_in = shaper.resource->getPort("dataIn");
  connect(shaper.resource, "samplesOut", printer_in, "to-printer");
  connect(feed.resource, "dataOut", shaper_in, "to-shaper");
  feed_zero_packets(feed);
  // Waits until the stream is well under way, so that the kill hits a busy connection.
  ASSERT_TRUE(printer.process->wait_for_out_lines(2000));
  printer.process->kill_now(SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  // Waits up to 10 s for the first error line, which shows that wavemold has noticed the dead
  // connection.
  for (int i = 0; i < 1000 && shaper.process->err_lines().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  // Lets more deliveries fail, so that the limit on repeated reports is put to use.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(answers(shaper.resource));
  EXPECT_TRUE(answers(feed.resource));
  feed.resource->stop();
  // Taken after the stop, so it covers the whole time in which packets could fail.
  const double failing_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(release(feed), 0);
  EXPECT_EQ(release(shaper), 0);
  std::printf(
      "printer killed: release of bitfeed and wavemold took %.0f ms\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  // The dead connection is reported at once, then summarised at most once a second.
  const auto errors = shaper.process->err_lines();
  // An assertion, because errors[0] is read below.
  ASSERT_GE(errors.size(), 1u);
  // One line at once plus one for each full second: 2.7 s of failing allows 1 + 2 = 3 lines.
  EXPECT_LE(errors.size(), 1 + static_cast<std::size_t>(failing_seconds))
      << ::testing::PrintToString(errors);
  const std::string connection = "port \"samplesOut\": connection \"to-printer\": ";
  EXPECT_EQ(errors[0].rfind(connection + "packet not delivered: ", 0), 0u) << errors[0];
  for (std::size_t i = 1; i < errors.size(); ++i)
    EXPECT_NE(errors[i].find(connection), std::string::npos) << errors[i];
}

TEST_F(RobustnessTest, HungSinkDoesNotHoldUpStopOrRelease) {
  Launched shaper = launch("wavemold");
  Launched feed = launch("bitfeed");
  // Declared after the two programs and so destroyed before them, which lets the held call go
  // before their own clean-up.
  HangingSink sink;
  CORBA::Object_var sink_ref = sink.activate();
  CORBA::Object_var shaper_in = shaper.resource->getPort("dataIn");
  connect(shaper.resource, "samplesOut", sink_ref, "to-hung-sink");
  connect(feed.resource, "dataOut", shaper_in, "to-shaper");
  feed_zero_packets(feed);
  for (int i = 0; i < 1000 && sink.calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);  // the queues fill up and the producer blocks
  // Exactly one call shows that wavemold waits for a packet to be taken before it sends the next
  // on that connection.
  EXPECT_EQ(sink.calls.load(), 1) << "the hung sink got one packet and holds it";

  // The sink is still holding its packet here and is let go only after the measurement, so neither
  // program can finish by having its call returned.
  const auto began = std::chrono::steady_clock::now();
  feed.resource->stop();
  EXPECT_EQ(release(feed), 0);
  EXPECT_EQ(release(shaper), 0);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, 5s) << "stop and release with a full queue and a waiting consumer";
  std::printf("hung sink: stop and release of bitfeed and wavemold took %.0f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  sink.let_go();
}

TEST_F(RobustnessTest, NamingServiceKilledAndRestartedMidRun) {
  // A naming service of this test's own, so that killing it leaves the one behind naming() alone.
  // The programs are started directly, with its init_ref in place of the fixture's launch.
  NamingService own(true);
  const auto env =
      std::vector<std::pair<std::string, std::string>>{own.init_ref(), {"SCA_DEBUG_LEVEL", "0"}};
  const std::string printer_name = unique_name("printer"), shaper_name = unique_name("shaper");
  ChildProcess printer(program_path("symdump"), {"DCE:p", printer_name}, env);
  ChildProcess shaper(program_path("wavemold"), {"DCE:s", shaper_name}, env);
  CF::Resource_var printer_ref = wait_for_resource(own.corbaloc(), printer_name);
  CF::Resource_var shaper_ref = wait_for_resource(own.corbaloc(), shaper_name);
  CORBA::Object_var printer_in = printer_ref->getPort("in");
  connect(shaper_ref, "samplesOut", printer_in, "to-printer");
  CORBA::Object_var shaper_in_object = shaper_ref->getPort("dataIn");
  standardInterfaces::realChar_var shaper_in =
      standardInterfaces::realChar::_narrow(shaper_in_object);

  // All references have been resolved and the ports connected by now, so the packets below need no
  // name lookup.
  own.kill_now();
  shaper_in->pushPacket(char_packet({0, 1}));
  // Two symbols of 8 samples give 16 lines, and one more line comes once. The second packet adds 8
  // samples, so the total awaited below is 1 + 24, with no further extra line.
  EXPECT_TRUE(printer.wait_for_out_lines(1 + 16)) << "data flows without the naming service";
  const auto restarted = std::chrono::steady_clock::now();
  own.restart();
  std::printf(
      "naming service restarted in %.0f ms\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - restarted)
          .count());
  shaper_in->pushPacket(char_packet({1}));
  EXPECT_TRUE(printer.wait_for_out_lines(1 + 24));
  shaper_ref->releaseObject();
  printer_ref->releaseObject();
  // Status 0 needs the restarted naming service: when it is gone at release, the next test expects
  // 1.
  EXPECT_EQ(shaper.wait_exit(10s), 0) << ::testing::PrintToString(shaper.err_lines());
  EXPECT_EQ(printer.wait_exit(10s), 0) << ::testing::PrintToString(printer.err_lines());
}

TEST_F(RobustnessTest, NamingServiceGoneAtReleaseIsReportedNotHung) {
  NamingService own(true);
  const std::string name = unique_name("shaper");
  ChildProcess shaper(program_path("wavemold"), {"DCE:s", name},
                      {own.init_ref(), {"SCA_DEBUG_LEVEL", "0"}});
  CF::Resource_var resource = wait_for_resource(own.corbaloc(), name);
  own.kill_now();
  const auto began = std::chrono::steady_clock::now();
  resource->releaseObject();
  // The wait is longer than the 15 s limit below, so a slow exit fails on time and still yields
  // its status.
  EXPECT_EQ(shaper.wait_exit(20s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  std::printf(
      "naming service gone: release to exit took %.0f ms\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  const auto errors = shaper.err_lines();
  // Just one line: the failed unbind is reported once, not repeated for each attempt.
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("cannot unbind \"" + name + "\""), std::string::npos) << errors[0];
}

TEST_F(RobustnessTest, UsageNameTakenTwiceOrLeftByACrash) {
  Launched first = launch("wavemold");
  auto twin = start("wavemold", {"DCE:twin", first.name});
  // The twin has to give up by itself, since nothing releases it.
  EXPECT_EQ(twin->wait_exit(20s), 1) << "a live holder keeps its name";
  EXPECT_TRUE(answers(first.resource));
  // SIGKILL leaves no chance to unbind, so the name still points at the dead process.
  first.process->kill_now(SIGKILL);
  // The old holder must be gone before the heir starts, or the heir would meet a live one and end
  // like the twin.
  first.process->wait_exit(10s);
  auto heir = start("wavemold", {"DCE:heir", first.name});
  CF::Resource_var replaced;
  for (int i = 0; i < 200; ++i) {
    // The lookup can still return the dead process's reference until the heir has replaced the
    // binding, so it is repeated until the result answers, with up to 10 s of sleep in all.
    replaced = wait_for_resource(naming().corbaloc(), first.name);
    if (answers(replaced)) break;
    std::this_thread::sleep_for(50ms);
  }
  CORBA::String_var id = replaced->identifier();
  // Both runs use the same name, so only the identifier tells the heir from the first holder.
  EXPECT_STREQ(id.in(), "DCE:heir") << "a binding left by a crashed run is replaced";
  replaced->releaseObject();
  EXPECT_EQ(heir->wait_exit(10s), 0);
}

// ---- bad input ----------------------------------------------------------------

TEST_F(RobustnessTest, BadRequestsGetTheirErrorsAndTheProgramsKeepServing) {
  Launched shaper = launch("wavemold");
  Launched feed = launch("bitfeed");
  ShortSink sink;
  CORBA::Object_var sink_ref = sink.activate();
  // This connection receives the packets of the last three cases, and its id is the one that the
  // taken-id case tries again.
  connect(shaper.resource, "samplesOut", sink_ref, "taken");
  CORBA::Object_var shaper_in_object = shaper.resource->getPort("dataIn");
  standardInterfaces::realChar_var shaper_in =
      standardInterfaces::realChar::_narrow(shaper_in_object);
  CORBA::Object_var out_object = shaper.resource->getPort("samplesOut");
  CF::Port_var out = CF::Port::_narrow(out_object);

  enum class Outcome {
    kUnknownPort,
    kInvalidPort,
    kOccupiedPort,
    kInvalidConfiguration,
    kPacketOut
  };
  struct Case {
    const char* name;
    std::function<void()> call;
    Outcome expected;
  };
  std::vector<std::uint8_t> odd_bytes;
  // The counter is an int because a uint8_t would wrap to 0 after 255 and never end the loop. The
  // result is 254 bytes, with 0 and 1 left out.
  for (int b = 2; b < 256; ++b) odd_bytes.push_back(static_cast<std::uint8_t>(b));
  // The order matters: the three packet cases come out of the sink in this order and are checked
  // by index below. The long value 65536 + 8 would become a plausible 8 if it were cut to 16 bits,
  // so it must be refused before any narrowing.
  const std::vector<Case> cases = {
      {"getPort with an empty name", [&] { CORBA::Object_var p = shaper.resource->getPort(""); },
       Outcome::kUnknownPort},
      {"getPort with a near miss",
       [&] { CORBA::Object_var p = shaper.resource->getPort("dataIn "); }, Outcome::kUnknownPort},
      {"getPort in the wrong case",
       [&] { CORBA::Object_var p = feed.resource->getPort("dataout"); }, Outcome::kUnknownPort},
      {"connectPort with nil", [&] { out->connectPort(CORBA::Object::_nil(), "nil"); },
       Outcome::kInvalidPort},
      {"connectPort with a bit port", [&] { out->connectPort(shaper_in, "wrong"); },
       Outcome::kInvalidPort},
      {"connectPort with a resource", [&] { out->connectPort(feed.resource, "resource"); },
       Outcome::kInvalidPort},
      {"connectPort with a taken id", [&] { out->connectPort(sink_ref, "taken"); },
       Outcome::kOccupiedPort},
      {"disconnectPort with an unknown id", [&] { out->disconnectPort("never"); },
       Outcome::kInvalidPort},
      {"configure with a long out of range",
       [&] { shaper.resource->configure(properties({long_property(kInterpolFac, 65536 + 8)})); },
       Outcome::kInvalidConfiguration},
      {"configure out of range",
       [&] { shaper.resource->configure(properties({short_property(kInterpolFac, -8)})); },
       Outcome::kInvalidConfiguration},
      {"bit packet of bytes 2 to 255", [&] { shaper_in->pushPacket(char_packet(odd_bytes)); },
       Outcome::kPacketOut},
      {"empty bit packet", [&] { shaper_in->pushPacket(char_packet({})); }, Outcome::kPacketOut},
      {"bit packet of 100000 symbols",
       [&] { shaper_in->pushPacket(char_packet(std::vector<std::uint8_t>(100000, 1))); },
       Outcome::kPacketOut},
  };
  for (const auto& c : cases) {
    const std::size_t before = sink.count();
    // Stays empty when a call neither throws nor yields a packet, and an empty optional equals no
    // expected outcome.
    std::optional<Outcome> outcome;
    try {
      c.call();
      // A call that wrongly succeeds is noticed here: no packet comes within 5 s and the outcome
      // stays empty.
      if (sink.wait_for(before + 1, 5s)) outcome = Outcome::kPacketOut;
    } catch (const CF::PortSupplier::UnknownPort&) {
      outcome = Outcome::kUnknownPort;
    } catch (const CF::Port::InvalidPort&) {
      outcome = Outcome::kInvalidPort;
    } catch (const CF::Port::OccupiedPort&) {
      outcome = Outcome::kOccupiedPort;
    } catch (const CF::PropertySet::InvalidConfiguration&) {
      outcome = Outcome::kInvalidConfiguration;
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
    // Checked after each case, so a program that breaks is blamed on the request that broke it.
    EXPECT_TRUE(answers(shaper.resource) && answers(feed.resource))
        << "still serving after: " << c.name;
  }
  const auto packets = sink.packets();
  // The refused requests must not have produced packets, so only the last three cases count.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0], std::vector<std::int16_t>(254 * 8, 0)) << "other bytes give the idle level";
  EXPECT_TRUE(packets[1].empty());
  EXPECT_EQ(packets[2].size(), 800000u);
  EXPECT_EQ(release(feed), 0);
  EXPECT_EQ(release(shaper), 0);
}

// Opens a TCP connection to the loopback address. The caller owns the descriptor and must close
// it; on failure it is closed here and -1 is returned.
int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(RobustnessTest, MalformedGiopFromARawSocketIsSurvived) {
  // The port is chosen in advance and handed to the ORB, because the raw socket needs to know
  // where wavemold listens.
  const int port = support::free_loopback_port();
  Launched shaper =
      launch("wavemold", 0, {{"ORBendPoint", "giop:tcp:127.0.0.1:" + std::to_string(port)}});
  ASSERT_FALSE(CORBA::is_nil(shaper.resource));

  std::string garbage(256, '\0');
  // A fixed formula gives the same bytes in every run, so a failure can be repeated. For i = 1 the
  // shift leaves 324027, whose low byte is 187.
  for (std::size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  // GIOP 1.2 request header, little endian, whose body length is the last four bytes.
  const auto header = [](std::uint32_t body) {
    // The explicit length keeps the final zero byte, at which a plain C string would end.
    std::string h = std::string("GIOP\x01\x02\x01\x00", 8);
    // Copies the length in host byte order, which agrees with the little-endian flag on a
    // little-endian machine.
    h.append(reinterpret_cast<const char*>(&body), 4);
    return h;
  };
  // The cases break off at different depths: 6 of 12 header bytes, 5 of 1000 body bytes, a claimed
  // body of nearly 4 GiB with 64 bytes sent, and a complete message whose length is right, so that
  // only its content is wrong.
  const std::vector<std::pair<const char*, std::string>> messages = {
      {"garbage bytes", garbage},
      {"a truncated header", std::string("GIOP\x01\x02", 6)},
      {"a header whose body never comes", header(1000) + "short"},
      {"a body larger than any message allowed", header(0xFFFFFFF0u) + std::string(64, 'x')},
      {"a request with a garbled body", header(64) + std::string(64, '\xff')},
  };
  for (const auto& [name, bytes] : messages) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0) << name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << name;
    // Keeps the connection open for a moment, so that the ORB can meet the bytes before it meets
    // the close.
    std::this_thread::sleep_for(100ms);
    close(fd);
    EXPECT_TRUE(answers(shaper.resource)) << "still answering after " << name;
    // A zero timeout only polls for an exit.
    EXPECT_FALSE(shaper.process->wait_exit(0ms)) << "still running after " << name;
  }
  EXPECT_EQ(release(shaper), 0);
}

}  // namespace
