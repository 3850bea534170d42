// The CORBA-free ground pieces on their own: escaping of outside text, the
// report policy of failed deliveries on a clock of the test's, the endpoint
// options that make an ORB listen, the clean-up of abandoned directories, and
// the ending of a program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "framework/endpoint_options.h"
#include "support/child.h"
#include "support/delivery_reports.h"
#include "support/escape.h"
#include "support/kill_and_reap.h"
#include "support/line_output.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Escape, ControlsBackslashesAndBrokenUtf8BecomeEscapesAndComeBack) {
  // The NUL case gives its length, 3 + 1 + 3 = 7, since the string would otherwise end at the NUL.
  // Among the broken sequences, c0 af is a two-byte form of "/", ed a0 80 would be U+D800 and f4
  // 90 80 80 would be U+110000, one past the last code point. c2 9b is valid UTF-8 but encodes the
  // control U+009B; its literal is split because "2" would otherwise be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DCE:91b6c8c8-34bc-11de-93cb-000c29aafdf2", "DCE:91b6c8c8-34bc-11de-93cb-000c29aafdf2"},
      {"x\nSymbol 0: 31337", "x\\nSymbol 0: 31337"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2J cleared", "\\x1b[2J cleared"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"lit\\nX", "lit\\\\nX"},  // no longer the same as a real newline
      {"gr\xc3\xbc\xc3\x9f UTF-8 stays", "gr\xc3\xbc\xc3\x9f UTF-8 stays"},
      {"\xe2\x82\xac \xf0\x9f\x93\xa1 stay", "\xe2\x82\xac \xf0\x9f\x93\xa1 stay"},
      {"lone \xff byte", "lone \\xff byte"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
      {"C1 CSI \xc2\x9b" "2J", "C1 CSI \\xc2\\x9b2J"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(support::escape_controls(text), escaped) << support::escape_controls(text);
    // has_controls must be true exactly when escaping changes the text, so a lone backslash counts
    // too, although it is no control character.
    EXPECT_EQ(support::has_controls(text), text != escaped) << escaped;
    // The way back works because backslashes are doubled: a real newline becomes \n and a written
    // \n becomes \\n, so no two cases share an escaped form.
    EXPECT_EQ(support::unescape(escaped), text) << escaped;
  }
}

TEST(Escape, EveryWrittenLineIsExactlyOneLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The newline and carriage return inside the text must come out escaped, and the one real
  // newline is the one write_line puts at the end.
  EXPECT_TRUE(support::write_line(fds[1], "Property id : x\nSymbol 0: 31337\r"));
  close(fds[1]);
  // One read is enough: the short line is already whole in the pipe, and 256 bytes are more than
  // it needs.
  std::string read_back(256, '\0');
  read_back.resize(static_cast<std::size_t>(read(fds[0], read_back.data(), read_back.size())));
  close(fds[0]);
  EXPECT_EQ(read_back, "Property id : x\\nSymbol 0: 31337\\r\n");
}

// The reports of one connection over a test clock: each event at a time
// (ms from the start), and the line it should give, if any.
TEST(DeliveryReports, FirstFailureAtOnceThenOneSummaryASecondThenRecovery) {
  struct Event {
    int at_ms;
    std::optional<std::string> reason;  // empty: the packet was delivered
    std::optional<std::string> line;
  };
  const std::string c = "port \"out\": connection \"c\"";
  // The line at 100 ms starts the second. At 1100 it has passed, and the failures at 200, 900 and
  // 1100 make the 3; at 2200, 1.1 s later, those at 1200 and 2200 make the 2, told with the newest
  // reason. The recovery counts the whole run, 1 + 3 + 2 = 6. It also starts afresh: the failure
  // at 2500 is told at once, although the last summary is just 0.3 s old.
  const std::vector<Event> events = {
      {0, std::nullopt, std::nullopt},
      {100, "receiver gone", c + ": packet not delivered: receiver gone"},
      {200, "receiver gone", std::nullopt},
      {900, "receiver gone", std::nullopt},
      {1100, "receiver gone", c + ": 3 more packets not delivered in 1.0 s: receiver gone"},
      {1200, "too big", std::nullopt},
      {2200, "too big", c + ": 2 more packets not delivered in 1.1 s: too big"},
      {2300, std::nullopt, c + ": delivering again, after 6 packets not delivered"},
      {2400, std::nullopt, std::nullopt},
      {2500, "refused", c + ": packet not delivered: refused"},
      {2600, std::nullopt, c + ": delivering again, after 1 packet not delivered"},
  };
  support::DeliveryReports reports("port \"out\": connection \"c\"");
  // Times are made up from a fixed point, so the test neither sleeps nor depends on the speed of
  // the machine.
  const auto start = support::DeliveryReports::Clock::time_point{} + 1h;
  for (const auto& event : events) {
    const auto now = start + std::chrono::milliseconds(event.at_ms);
    const auto line = event.reason ? reports.failed(now, *event.reason) : reports.delivered();
    EXPECT_EQ(line, event.line) << "at " << event.at_ms << " ms";
    // failing() follows the latest event, including the failures that give no line of their own.
    EXPECT_EQ(reports.failing(), event.reason.has_value()) << "at " << event.at_ms << " ms";
  }
}

TEST(DeliveryReports, ClosingSaysWhatWasNotYetSaid) {
  const auto start = support::DeliveryReports::Clock::time_point{} + 1h;
  support::DeliveryReports quiet("c");
  EXPECT_EQ(quiet.closed(), std::nullopt) << "nothing failed";
  quiet.failed(start, "gone");
  EXPECT_EQ(quiet.closed(), std::nullopt) << "the one failure was said at once";

  // Of three failures within 20 ms the first is told at once and the other two wait for the second
  // to pass, so closing has to account for 2.
  support::DeliveryReports pending("c");
  pending.failed(start, "gone");
  pending.failed(start + 10ms, "gone");
  pending.failed(start + 20ms, "gone");
  EXPECT_EQ(pending.closed(), "c: disconnected; 2 more packets not delivered: gone");
  EXPECT_EQ(pending.closed(), std::nullopt) << "said once";
}

TEST(EndpointOptions, OnlyListeningEndpointsCount) {
  struct Case {
    const char* text;
    bool environment;  // an environment entry, else a line of the configuration file
    bool listens;
  };
  // The two sources spell the options differently: an environment entry needs the ORB prefix and a
  // "=", a line of the file has no prefix and may have blanks around the name. In both, NoPublish
  // still opens a socket, while NoListen and Publish concern just the address that is made known.
  // ORBendPointX shows that a matching beginning is not enough.
  const std::vector<Case> cases = {
      {"ORBendPoint=giop:tcp:10.0.0.2:", true, true},
      {"ORBendPointNoPublish=giop:tcp::", true, true},
      {"ORBendPointNoListen=giop:tcp:192.0.2.1:2809", true, false},
      {"ORBendPointPublish=giop:tcp:192.0.2.1:2809", true, false},
      {"ORBendPointX=giop:tcp::", true, false},
      {"ORBendPoint", true, false},
      {"endPoint=giop:tcp::", true, false},
      {"endPoint = giop:tcp:10.0.0.2:", false, true},
      {"  endPoint=giop:tcp::", false, true},
      {"\tendPointNoPublish=giop:tcp::", false, true},
      {"endPoint giop:tcp::", false, false},  // not a line omniORB reads
      {"endPointNoListen = giop:tcp:192.0.2.1:2809", false, false},
      {"endPointPublish = all(addr)", false, false},
      {"# endPoint = giop:tcp::", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const bool listens = c.environment ? sca::environment_sets_listening_endpoint(c.text)
                                       : sca::config_line_sets_listening_endpoint(c.text);
    EXPECT_EQ(listens, c.listens) << (c.environment ? "environment: " : "config file: ") << c.text;
  }
}

// A pid that no process has: one of a child that has ended and been reaped.
pid_t ended_pid() {
  // The child leaves by _exit so that it runs none of the test program's exit handlers and does
  // not write out its buffered output a second time.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  // Without this wait the child would stay a zombie, and its pid would still count as taken.
  waitpid(child, nullptr, 0);
  return child;
}

TEST(TempDirectories, OnlyThoseOfEndedOwnersAreRemoved) {
  char pattern[] = "/tmp/support-test-XXXXXX";
  const fs::path tmp = mkdtemp(pattern);
  // Sends the functions under test to a directory of the test's own, so that the count of 1 below
  // does not depend on what else lies in /tmp.
  setenv("TMPDIR", tmp.c_str(), 1);
  const fs::path own = support::make_temp_directory("chain-naming");
  // rfind with position 0 can match at the very start alone, so this checks the beginning of the
  // name: stem, pid, dash.
  EXPECT_EQ(own.filename().string().rfind("chain-naming-" + std::to_string(getpid()) + "-", 0), 0u)
      << own;
  // This one meets every condition for removal: the right stem, the pid of an ended process, and
  // being a directory. Each entry after it fails one of them, and own fails by having a live
  // owner.
  const fs::path abandoned = tmp / ("chain-naming-" + std::to_string(ended_pid()) + "-AbCdEf");
  const fs::path other_stem = tmp / ("chainrun-plot-" + std::to_string(ended_pid()) + "-AbCdEf");
  const fs::path not_ours = tmp / "chain-naming-XyZ123";  // no owner in the name
  const fs::path a_file = tmp / ("chain-naming-" + std::to_string(ended_pid()) + "-file00");
  // The inner directory makes them non-empty, so the removal has to go down into the tree.
  for (const auto& dir : {abandoned, other_stem, not_ours}) fs::create_directories(dir / "data");
  std::ofstream(a_file) << "x";

  EXPECT_EQ(support::remove_abandoned_temp_directories("chain-naming"), 1);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(own)) << "its owner, this test, still runs";
  EXPECT_TRUE(fs::exists(other_stem)) << "another stem";
  EXPECT_TRUE(fs::exists(not_ours));
  EXPECT_TRUE(fs::exists(a_file)) << "only directories";
  // Unset so that later tests in this process are not sent to a directory that is gone.
  unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

// How a program ends when we end it: by SIGTERM within the grace, by SIGKILL
// when it ignores SIGTERM or no grace is given, and with its own status when
// it has ended before.
TEST(KillAndReap, TermThenKillAfterTheGrace) {
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds grace;
    int status;
  };
  // With exec the sleep takes over the shell's pid, so the signal reaches it directly, and an
  // ignored SIGTERM stays ignored across exec. The sleep of 30 s outlasts the longest time allowed
  // below, 10 s + 5 s, so a child that was not killed cannot pass by ending on its own.
  const Case cases[] = {
      {"ended before", "exit 3", 1000ms, 3},
      {"ends on SIGTERM", "echo ready; exec sleep 30", 10000ms, 128 + SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 30", 200ms, 128 + SIGKILL},
      {"no grace", "echo ready; exec sleep 30", 0ms, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    // Atomic because the callback sets it while this thread is in the sleeping loop below.
    std::atomic<bool> ready{false};
    support::Child child(
        "/bin/sh", {"-c", c.script}, {}, [&](const std::string&) { ready = true; },
        [](const std::string&) {});
    // A status below 128 marks the script that ends by itself. It is waited for first, so that
    // kill_and_reap meets a child already ended and has to return its own status, 3.
    if (c.status < 128) {
      ASSERT_EQ(child.wait_exit(10s), c.status) << c.name;
    } else {
      // Waits up to 1000 x 10 ms = 10 s for the script's "ready". A SIGTERM sent before the trap
      // is set would end the shell with 128 + 15 = 143, where 137 is expected.
      for (int i = 0; i < 1000 && !ready; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(ready) << c.name << ": the script did not start";
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(support::kill_and_reap(child, c.grace), c.status) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.grace + 5s) << c.name;
  }
}

}  // namespace
