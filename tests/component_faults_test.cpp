// The component programs when things go wrong around them: a standard output
// that fails, stop signals, a naming service that never answers, closed
// standard descriptors, outside text with control characters, endpoints that
// only publish, receivers that refuse a message, packets at the size limit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "framework/orb.h"
#include "support/escape.h"
#include "support/loopback.h"
#include "tests/support/component_fixture.h"
#include "tests/support/property_ids.h"
#include "tests/support/small_disk.h"
#include "tests/support/spawned.h"
#include "tests/support/tarpit.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;


// Reads the /proc link of one descriptor of another process. The error_code form does not throw: a
// descriptor that is closed, or a process that is gone, gives an empty string, which then simply
// fails to match in the caller's comparison.
std::string fd_target(pid_t pid, int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
      .string();
}

// The local addresses ("127.0.0.1", "0.0.0.0", "::") a process listens on over TCP.
std::set<std::string> listening_addresses(pid_t pid) {
  // A socket's link under /proc reads like "socket:[12345]". Cutting 8 characters off the front
  // and the bracket off the end leaves the inode "12345", here 14 - 9 = 5 characters. The inode is
  // what ties a process's descriptor to a row of the kernel's TCP tables.
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> addresses;
  // These tables hold the sockets of other processes too, so a row counts only when its inode was
  // found among the descriptors above. IPv4 and IPv6 sockets are in separate tables, and both are
  // needed to see a listener on "::".
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Splitting at white space works because the kernel joins the two queue sizes with a colon,
      // and the timer fields likewise, so each pair is read as one word and the inode comes out
      // tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || inodes.count(inode) == 0) continue;  // 0A: LISTEN
      const std::string hex = local.substr(0, local.find(':'));
      // An IPv4 address is 8 hex digits and an IPv6 one 32. Of the IPv6 addresses only the
      // all-zero one is turned into its usual form; another stays as raw hex, which still makes a
      // comparison with an expected set fail visibly.
      if (hex.size() != 8) {
        addresses.insert(hex == std::string(32, '0') ? "::" : hex);
        continue;
      }
      const unsigned long address =
          std::stoul(hex, nullptr, 16);  // in network order, read little endian
      addresses.insert(
          std::to_string(address & 0xff) + "." + std::to_string((address >> 8) & 0xff) + "." +
          std::to_string((address >> 16) & 0xff) + "." + std::to_string(address >> 24));
    }
  }
  return addresses;
}

class ComponentFaultsTest : public ComponentTest {
 protected:
  // The settings a component started by hand needs: where the naming service is, and how much it
  // traces. Tests that expect trace lines in the output pass 3; the default 0 keeps the output to
  // what is written without tracing.
  std::vector<std::pair<std::string, std::string>> environment(int debug_level = 0) {
    return {naming().init_ref(), {"SCA_DEBUG_LEVEL", std::to_string(debug_level)}};
  }
  // Waits for the name to appear, so a test can call this right after starting the process.
  // Callers put the result in a _var, which releases the reference.
  CF::Resource_ptr resource_of(const std::string& name) {
    return wait_for_resource(naming().corbaloc(), name);
  }
  // Asks the naming service afresh at each call, and takes a nil reference to mean that the name
  // is not bound. It does not wait, so tests call it after the process has ended, when the
  // unbinding must be done.
  bool bound(const std::string& name) {
    CORBA::Object_var object = resolve_name(naming().corbaloc(), name);
    return !CORBA::is_nil(object);
  }
};

// ---- a standard output that fails -----------------------------------------------

TEST_F(ComponentFaultsTest, PrinterOutputThatFailsIsSaidCountedAndEndsWithStatus1) {
  // Each case gives the printer a standard output that fails in its own way, pushes a known number
  // of samples and releases it. The process must keep accepting packets, still unbind its name,
  // and report the loss both in its exit status and as an exact count on standard error.
  struct Case {
    const char* name;
    const char* reason;
  };
  const std::vector<Case> cases = {{"closed pipe", "Broken pipe"},
                                   {"/dev/full", "No space left on device"},
                                   {"full disk", "No space left on device"}};
  constexpr int kPackets = 8;  // more than the printer's port holds: it must go on taking them
  constexpr int kSamples = 10000;
  // One line for each sample plus the identifier: 1 + 8 * 10000 = 80001. The counts at the end of
  // the test are checked against this figure, so a change in what the printer writes at debug
  // level 0 must be reflected here.
  constexpr std::uint64_t kLines = 1 + kPackets * kSamples;  // the identifier line first
  for (const auto& c : cases) {
    SmallDisk disk;
    // Mounting a small disk may not be possible where the test runs. Only the case that needs it
    // is skipped, with the reason printed; the other two go on.
    if (std::string(c.name) == "full disk" && !disk.mounted()) {
      std::printf("full disk case skipped: %s\n", disk.why_not().c_str());
      continue;
    }
    ScratchDirectory scratch;
    int out = -1;
    if (std::string(c.name) == "closed pipe") {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // With the only read end closed before the child starts, its first write to the pipe already
      // fails with EPIPE, whatever the timing.
      close(fds[0]);
      out = fds[1];
    } else {
      // A case name that begins with a slash is itself the path to open; the full disk case gets a
      // file on the small disk. The path behind c_str() is a temporary, but it lives until the
      // whole open() expression is done.
      out = open(c.name[0] == '/' ? c.name : disk.path("samples.txt").c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const fs::path errors = scratch.path / "stderr.txt";
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string name = unique_name("printer");
    Spawned printer(program_path("symdump"), {"DCE:" + name, name}, environment(),
                    {Spawned::kClosed, out, err});
    close(out);
    close(err);
    CF::Resource_var resource = resource_of(name);
    ASSERT_FALSE(CORBA::is_nil(resource)) << c.name;
    CORBA::Object_var input = resource->getPort("in");
    standardInterfaces::realShort_var data_in = standardInterfaces::realShort::_narrow(input);
    for (int i = 0; i < kPackets; ++i)
      data_in->pushPacket(short_packet(std::vector<std::int16_t>(kSamples, -7)));
    // Once as many empty packets as the port holds are in, the others are through.
    for (int i = 0; i < 5; ++i) data_in->pushPacket(short_packet({}));
    resource->releaseObject();
    EXPECT_EQ(printer.wait_exit(20s), 1) << c.name;
    EXPECT_FALSE(bound(name)) << c.name << ": unbound all the same";

    const auto lines = file_lines(errors);
    // Two lines exactly: the first failure with its reason, and the total at the end. One message
    // for each lost line would show up here as thousands.
    ASSERT_EQ(lines.size(), 2u) << c.name << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "symdump: cannot write to standard output: " + std::string(c.reason) +
                            "; lines that cannot be written are counted")
        << c.name;
    unsigned long long lost = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "symdump: %llu lines could not be written", &lost), 1)
        << lines[1];
    // The small disk takes some lines before it is full. Only newlines are counted, so a last line
    // cut off halfway is not whole and must be among the lost ones: with 30000 newlines on the
    // disk, the count has to be 50001.
    if (std::string(c.name) == "full disk") {
      const std::string written = read_file(disk.path("samples.txt"));
      const auto whole =
          static_cast<std::uint64_t>(std::count(written.begin(), written.end(), '\n'));
      EXPECT_GT(whole, 0u);
      EXPECT_EQ(whole + lost, kLines) << "every line is either on the disk or counted as lost";
    } else {
      EXPECT_EQ(lost, kLines) << c.name << ": nothing got out";
    }
  }
}

// The generator's and the shaper's standard output holds only diagnostics: a
// deployer that throws it away through a closed pipe sees the loss said on
// standard error, and a release that still ends with status 0.
TEST_F(ComponentFaultsTest, DiagnosticOutputThatFailsIsSaidButReleaseEndsWith0) {
  struct Case {
    const char* program;
    const char* output;
    const char* reason;
    std::uint64_t lines;  // written in step with the calls below (the trace of the
                          // processing thread's start may come on top)
  };
  // bitfeed: identifier, configure's trace, "props length : 0", release's trace.
  // wavemold: identifier, configure's trace, release's trace.
  const Case cases[] = {
      {"bitfeed", "closed pipe", "Broken pipe", 4},
      {"bitfeed", "/dev/full", "No space left on device", 4},
      {"wavemold", "closed pipe", "Broken pipe", 3},
      {"wavemold", "/dev/full", "No space left on device", 3},
  };
  // Same failing outputs as for the printer, but here the expected exit status is 0, since no
  // results are lost. Debug level 3 turns on the traces that the expected line counts are made of.
  for (const auto& c : cases) {
    const std::string where = std::string(c.program) + ", " + c.output;
    ScratchDirectory scratch;
    int out = -1;
    if (std::string(c.output) == "closed pipe") {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      close(fds[0]);
      out = fds[1];
    } else {
      out = open(c.output, O_WRONLY);
    }
    ASSERT_GE(out, 0) << where;
    const fs::path errors = scratch.path / "stderr.txt";
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string name = unique_name(c.program);
    Spawned component(program_path(c.program), {"DCE:" + name, name}, environment(3),
                      {Spawned::kClosed, out, err});
    close(out);
    close(err);
    CF::Resource_var resource = resource_of(name);
    ASSERT_FALSE(CORBA::is_nil(resource)) << where;
    // An empty property list changes no setting but still produces the configure trace, one of the
    // lines counted as lost.
    resource->configure(CF::Properties());
    resource->releaseObject();
    EXPECT_EQ(component.wait_exit(20s), 0) << where;
    EXPECT_FALSE(bound(name)) << where;

    const auto lines = file_lines(errors);
    ASSERT_EQ(lines.size(), 2u) << where << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], std::string(c.program) + ": cannot write to standard output: " + c.reason +
                            "; lines that cannot be written are counted")
        << where;
    unsigned long long lost = 0;
    const std::string pattern = std::string(c.program) + ": %llu lines could not be written";
    ASSERT_EQ(std::sscanf(lines[1].c_str(), pattern.c_str(), &lost), 1) << lines[1];
    // The range has a width of one because the trace of the thread's start may or may not be
    // written: 4 or 5 lines for bitfeed, 3 or 4 for wavemold.
    EXPECT_GE(lost, c.lines) << where;
    EXPECT_LE(lost, c.lines + 1) << where;
  }
}

// ---- stop signals ---------------------------------------------------------------

TEST_F(ComponentFaultsTest, StopSignalsEndEachComponentAsReleaseObjectDoes) {
  // Nine runs, each with a new process, since a signal ends it. Left to its default action, any of
  // these signals would kill the process at once and leave its name bound, so status 0 together
  // with an unbound name shows an orderly shutdown.
  for (const char* program : {"bitfeed", "wavemold", "symdump"}) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      Launched component = launch(program);
      ASSERT_FALSE(CORBA::is_nil(component.resource)) << program;
      component.process->kill_now(signal_number);
      EXPECT_EQ(component.process->wait_exit(10s), 0)
          << program << ", signal " << signal_number << ": "
          << ::testing::PrintToString(component.process->err_lines());
      EXPECT_FALSE(bound(component.name)) << program << ", signal " << signal_number;
      EXPECT_TRUE(component.process->err_lines().empty()) << program;
    }
  }
}

TEST_F(ComponentFaultsTest, NamingServiceThatNeverAnswersIsGivenUpWithinItsLimit) {
  Tarpit tarpit;
  const auto began = std::chrono::steady_clock::now();
  ChildProcess probe(
      program_path("hostprobe"), {"DCE:x", unique_name("tarpitted")},
      {{"ORBInitRef", "NameService=" + tarpit.corbaloc()}, {"SCA_DEBUG_LEVEL", "0"}});
  // The wait is much longer than the limit being tested, so a probe that gives up late is still
  // timed and fails on the bound below. The extra 5 s there leave room for starting the process
  // and the ORB.
  EXPECT_EQ(probe.wait_exit(30s), 1);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, std::chrono::milliseconds(scaSupport::kNamingCallLimitMs) + 5s);
  const auto errors = probe.err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("cannot bind"), std::string::npos) << errors[0];
  // The duration is spelled out in this text, while the bound above follows kNamingCallLimitMs. If
  // the message comes to name another limit, this string has to change with it.
  EXPECT_NE(errors[0].find("no answer within 5 s"), std::string::npos) << errors[0];
  std::printf("tarpit naming service: given up after %.1f s\n",
              std::chrono::duration<double>(took).count());
}

// ---- closed standard descriptors ------------------------------------------------

TEST_F(ComponentFaultsTest, ClosedStandardDescriptorsBecomeDevNull) {
  for (const char* program : {"bitfeed", "wavemold", "symdump"}) {
    // Standard input and output are closed in both rounds, and standard error in the second only.
    // The first round keeps it on a file so that the test can check that nothing was complained
    // about.
    for (const bool error_closed : {false, true}) {
      ScratchDirectory scratch;
      const int err = error_closed ? Spawned::kClosed
                                   : open((scratch.path / "stderr.txt").c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::string name = unique_name(program);
      Spawned component(program_path(program), {"DCE:" + name, name}, environment(3),
                        {Spawned::kClosed, Spawned::kClosed, err});
      if (err >= 0) close(err);
      CF::Resource_var resource = resource_of(name);
      ASSERT_FALSE(CORBA::is_nil(resource)) << program;
      // The system hands out the lowest free descriptor, so without a placeholder the next file or
      // socket opened would land on 0, 1 or 2 and receive the program's output. The name is
      // already bound at this point, so startup has got past the stage where the descriptors are
      // filled.
      for (int fd = 0; fd <= (error_closed ? 2 : 1); ++fd)
        EXPECT_EQ(fd_target(component.pid(), fd), "/dev/null") << program << ", descriptor " << fd;
      if (std::string(program) == "symdump") {
        // Lines that went into whatever else sat on descriptor 1 would fill it and stall.
        CORBA::Object_var input = resource->getPort("in");
        standardInterfaces::realShort_var data_in = standardInterfaces::realShort::_narrow(input);
        for (int i = 0; i < 8; ++i)
          data_in->pushPacket(short_packet(std::vector<std::int16_t>(40000, 1)));
      }
      resource->configure(CF::Properties());
      resource->releaseObject();
      EXPECT_EQ(component.wait_exit(10s), 0) << program;
      if (!error_closed) {
        EXPECT_EQ(read_file(scratch.path / "stderr.txt"), "") << program;
      }
    }
  }
}

// ---- outside text ----------------------------------------------------------------

TEST_F(ComponentFaultsTest, OutsideTextNeverAddsALine) {
  // Begins with a newline, so that printed raw it would start a line looking just like a sample
  // from the printer. No packet is pushed in this test, hence any line beginning with "Symbol "
  // must come from this text.
  const std::string fake = "\nSymbol 0: 31337";
  const std::string name = unique_name("printer") + fake;
  // The same text goes in by four ways: the identifier and the name here, then a property id and a
  // port name through calls. Level 3 is needed for the last two to be printed at all.
  auto printer = start("symdump", {"DCE:id" + fake, name}, 3);
  CF::Resource_var resource = resource_of(name);
  ASSERT_FALSE(CORBA::is_nil(resource));
  resource->configure(properties({short_property(("x" + fake).c_str(), 1)}));
  EXPECT_THROW(CORBA::Object_var p = resource->getPort(("in" + fake).c_str()),
               CF::PortSupplier::UnknownPort);
  resource->releaseObject();
  ASSERT_EQ(printer->wait_exit(10s), 0);

  const auto lines = printer->out_lines();
  for (const auto& line : lines)
    EXPECT_NE(line.rfind("Symbol ", 0), 0u) << "a line made from outside text: " << line;
  // A backslash followed by the letter n, two characters on the same line. It is written out here
  // rather than computed, so the form of the escape is checked independently of escape_controls,
  // which is used only for the label.
  const std::string escaped = "\\nSymbol 0: 31337";
  const std::vector<std::string> expected = {
      "Identifier - DCE:id" + escaped + "  Label - " + support::escape_controls(name),
      "Property id : x" + escaped,
      "symdump: getPort() invoked with in" + escaped,
  };
  for (const auto& line : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << " in " << ::testing::PrintToString(lines);
}

// ---- endpoints ---------------------------------------------------------------------

TEST_F(ComponentFaultsTest, OnlyAListeningEndpointReplacesTheLoopbackDefault) {
  ScratchDirectory scratch;
  const std::string elsewhere =
      "giop:tcp:127.0.0.1:" + std::to_string(support::free_loopback_port());
  const fs::path config = scratch.path / "omniORB.cfg";
  // The stream is a temporary, closed and flushed at the end of this statement, so the
  // configuration is complete on disk before a shaper reads it.
  std::ofstream(config) << "endPointNoListen = " << elsewhere << "\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::set<std::string> listening;
  };
  const std::vector<Case> cases = {
      {"endPointNoListen in the environment", {{"ORBendPointNoListen", elsewhere}}, {"127.0.0.1"}},
      {"endPointPublish in the environment", {{"ORBendPointPublish", elsewhere}}, {"127.0.0.1"}},
      {"endPointNoListen in the configuration file",
       {{"OMNIORB_CONFIG", config.string()}},
       {"127.0.0.1"}},
      {"a listening endpoint of the user's",
       {{"ORBendPoint", "giop:tcp:127.0.0.2:"}},
       {"127.0.0.2"}},
  };
  for (const auto& c : cases) {
    auto env = environment();
    env.insert(env.end(), c.env.begin(), c.env.end());
    const std::string name = unique_name("shaper");
    ChildProcess shaper(program_path("wavemold"), {"DCE:" + name, name}, env);
    CF::Resource_var resource = resource_of(name);
    ASSERT_FALSE(CORBA::is_nil(resource)) << c.name;
    EXPECT_EQ(listening_addresses(shaper.pid()), c.listening) << c.name;
    shaper.kill_now(SIGTERM);
    EXPECT_EQ(shaper.wait_exit(10s), 0) << c.name;
  }
}

// ---- deliveries that fail -----------------------------------------------------------

TEST_F(ComponentFaultsTest, RefusedDeliveriesAreSaidSummarisedAndTheRecoveryToo) {
  Launched shaper = launch("wavemold");
  ChildProcess small(program_path("smallsink"), {});
  // The sink prints its object reference as its first line, and one line for each packet it gets
  // after that. The reference is read from there, so this line must have arrived before the
  // connection is made.
  ASSERT_TRUE(small.wait_for_out_lines(1));
  CORBA::Object_var sink = test_orb()->string_to_object(small.out_lines()[0].c_str());
  connect(shaper.resource, "samplesOut", sink, "to-small");
  CORBA::Object_var input = shaper.resource->getPort("dataIn");
  standardInterfaces::realChar_var data_in = standardInterfaces::realChar::_narrow(input);
  const auto frame = char_packet(std::vector<std::uint8_t>(5060, 1));

  const auto own_errors = [&] {
    std::vector<std::string> lines;
    for (const auto& line : shaper.process->err_lines())
      if (line.rfind("omniORB:", 0) != 0) lines.push_back(line);  // not the ORB's own log
    return lines;
  };

  // A 2 MiB receiver and 2104960-byte messages, for 1.5 s.
  shaper.resource->configure(properties({short_property(kInterpolFac, 208)}));
  const auto began = std::chrono::steady_clock::now();
  int refused = 0;
  // Counts the frames pushed, about 30 at one every 50 ms. It serves as the upper limit for the
  // number the shaper later says it could not deliver.
  for (; std::chrono::steady_clock::now() - began < 1500ms; ++refused) {
    data_in->pushPacket(frame);
    std::this_thread::sleep_for(50ms);
  }
  // Measured rather than assumed to be 1.5 s, because the last sleep and a busy machine lengthen
  // the spell, and with it the number of summaries allowed.
  const double spell =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::this_thread::sleep_for(300ms);  // the shaper is through its queue
  shaper.resource->configure(properties({short_property(kInterpolFac, 8)}));
  data_in->pushPacket(frame);
  ASSERT_TRUE(small.wait_for_out_lines(2)) << "the fitting packet arrives";
  EXPECT_EQ(small.out_lines()[1], "packet 40480");
  std::this_thread::sleep_for(300ms);
  // SIGKILL gives the sink no chance to disconnect, so the next frame meets a receiver that has
  // vanished. This comes after the recovery, to show that a new spell of failures is announced
  // again and not swallowed.
  small.kill_now(SIGKILL);
  small.wait_exit(5s);
  data_in->pushPacket(frame);
  // Polls for up to 10 s until four lines are there: the first failure, at least one summary, the
  // recovery, and the failure after the kill.
  for (int i = 0; i < 1000 && own_errors().size() < 4; ++i) std::this_thread::sleep_for(10ms);

  const auto errors = own_errors();
  const std::string c = "port \"samplesOut\": connection \"to-small\": ";
  ASSERT_GE(errors.size(), 4u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors.front().rfind(c + "packet not delivered: message of 2104960 bytes is larger "
                                     "than the receiver accepts (COMM_FAILURE_",
                                 0),
            0u)
      << errors.front();
  // Whatever is not the first failure, the recovery or the last failure is a summary. The check
  // for at least four lines above also keeps this unsigned subtraction from wrapping. A spell of
  // 1.55 s is cut to 1, so exactly one summary is accepted then.
  const std::size_t summaries = errors.size() - 3;
  EXPECT_GE(summaries, 1u) << "a summary within 1.5 s of failures";
  EXPECT_LE(summaries, static_cast<std::size_t>(spell)) << "at most one a second";
  EXPECT_EQ(errors[1].rfind(c, 0), 0u) << errors[1];
  EXPECT_NE(errors[1].find(" more packets not delivered in "), std::string::npos) << errors[1];
  EXPECT_NE(errors[1].find("larger than the receiver accepts"), std::string::npos) << errors[1];
  int not_delivered = 0;
  const std::string& recovery = errors[errors.size() - 2];
  ASSERT_EQ(std::sscanf(recovery.c_str(),
                        "port \"samplesOut\": connection \"to-small\": delivering again, after "
                        "%d packets not delivered",
                        &not_delivered),
            1)
      << recovery;
  // At least two, as the first refused packet has its own line and a summary speaks of further
  // ones.
  EXPECT_GE(not_delivered, 2);
  EXPECT_LE(not_delivered, refused);
  EXPECT_EQ(errors.back().rfind(c + "packet not delivered: the ", 0), 0u)
      << "a receiver killed later is reported again: " << errors.back();
  EXPECT_EQ(release(shaper), 0);
}

// A counting sink that keeps nothing of the packets but their lengths.
class LengthSink : public virtual POA_standardInterfaces::realShort, public ActiveServant {
 public:
  // Deactivation belongs in this body: it runs before mutex_ and lengths_ are destroyed, whereas a
  // base class destructor would run after them, when a late pushPacket would find them gone.
  ~LengthSink() override { deactivate(); }
  void pushPacket(const PortTypes::ShortSequence& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lengths_.push_back(packet.length());
  }
  // Returns a copy made under the lock, so the test can poll and compare while the ORB delivers
  // packets on another thread.
  std::vector<CORBA::ULong> lengths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lengths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CORBA::ULong> lengths_;
};

TEST_F(ComponentFaultsTest, APacketThatPassesTheSizeCheckIsNeverRefused) {
  Launched shaper = launch("wavemold");
  LengthSink sink;
  CORBA::Object_var sink_ref = sink.activate();
  connect(shaper.resource, "samplesOut", sink_ref, "to-test");
  CORBA::Object_var input = shaper.resource->getPort("dataIn");
  standardInterfaces::realChar_var data_in = standardInterfaces::realChar::_narrow(input);
  shaper.resource->configure(properties({short_property(kInterpolFac, 2)}));

  // At 2 samples per bit a bit is 4 bytes: the largest packet that fits, and
  // the one that once passed the check and failed in the ORB.
  const CORBA::ULong largest = scaSupport::kMaxPacketBytes / 4;
  data_in->pushPacket(char_packet(std::vector<std::uint8_t>(largest, 1)));
  // 16777215 * 4 = 67108860 bytes of samples, just 4 short of 64 MiB. The shaper itself must drop
  // this packet with a message instead of handing it to the ORB.
  data_in->pushPacket(char_packet(std::vector<std::uint8_t>(16777215, 1)));
  // A single symbol after the dropped packet shows that the shaper carries on. Its 2 samples also
  // mark the end of the run: once they are in, the fate of the two packets before is settled.
  data_in->pushPacket(char_packet({1}));
  for (int i = 0; i < 3000 && sink.lengths().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  // Exact lengths in order, so a dropped packet that arrived after all, even in part, would show
  // up between the two. The wait before allows 30 s because the first packet is large.
  EXPECT_EQ(sink.lengths(), (std::vector<CORBA::ULong>{2 * largest, 2}));
  EXPECT_EQ(release(shaper), 0);
  const auto errors = shaper.process->err_lines();
  // Here the ORB's own log lines are not filtered out, so a delivery that failed inside the ORB
  // and was logged would count as a second line and fail the test.
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("a packet of 16777215 symbols at interpol_fac 2"), std::string::npos)
      << errors[0];
}

}  // namespace
