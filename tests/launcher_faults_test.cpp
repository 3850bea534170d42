// The chainrun launcher when things go wrong around it: outputs that fail,
// stop signals in every state of a run, runs that cannot give what was asked,
// directories left by killed launchers, numbers out of range.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>

#include "chainrun/name_claims.h"
#include "chainrun/options.h"
#include "chainrun/output_growth.h"
#include "chainrun/printer_gate.h"
#include "chainrun/sample_writer.h"
#include "framework/idl/standardInterfaces.h"
#include "framework/port_statistics.h"
#include "framework/resource.h"
#include "framework/standard_interfaces.h"
#include "support/stop_signals.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/naming_service.h"
#include "tests/support/small_disk.h"
#include "tests/support/spawned.h"
#include "tests/support/tarpit.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

// The longest a run may take to end after a stop signal, in any state.
constexpr auto kStopBound = 8s;

// Most of these tests run the chainrun launcher as a child process on a waveform of their own,
// disturb something around it, and judge the run by its exit status, its error lines and what it
// leaves behind. LauncherRun carries one such run: its fields are set first, start() then turns
// them into the child's descriptors and environment, and the error file can be read while the
// child runs. wait_until polls for the moment at which a test may act, from signs such as process
// entries, file sizes and bound names. expect_nothing_left closes the launcher tests that use
// LauncherRun. The PrinterGate, OutputGrowth and LauncherOptions tests call parts of chainrun
// within the test process instead.
bool has_child(pid_t parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string stat = read_file(entry.path() / "stat");
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the fixed fields are counted from the last one. From "12 (a) b) S 7" this reads state S
    // and parent 7.
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      return true;
  }
  return false;
}

// Finds a process by one whole argument of its command line, and returns -1 if there is none. The
// first match in the order of /proc wins.
pid_t pid_of(const std::string& usage_name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Process entries are named by digits alone. Others, such as "self", are passed over, as stoi
    // could not turn them into a pid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    // The arguments in cmdline end in NUL bytes, the last one too. As spaces they put a blank on
    // both sides of the usage name, so a longer name that contains it does not match.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(" " + usage_name + " ") != std::string::npos) return std::stoi(name);
  }
  return -1;
}

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero. It runs in the caller's thread, so a slow condition can carry the wait past the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Looks for text anywhere in a line, so a caller can leave out parts that vary, such as a measured
// time.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& line) { return line.find(text) != std::string::npos; });
}

// One launcher run with descriptors of the test's choosing, its standard
// error in a file and TMPDIR a directory of its own.
struct LauncherRun {
  Waveform waveform;
  // Declared before tmp and errors, whose initializers use its path.
  ScratchDirectory scratch;
  fs::path tmp = scratch.path / "tmp";
  fs::path errors = scratch.path / "stderr.txt";
  // start() takes this descriptor over and closes it, so the test must not use it afterwards.
  int stdout_fd = -1;  // given to the launcher; -1: /dev/null
  int reader = -1;     // the read end of a pipe on its standard output, if any
  // Set before start(), which copies it and adds TMPDIR.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Kept here so that the silent server lives as long as the run that waits for it.
  std::unique_ptr<Tarpit> tarpit;
  std::unique_ptr<LauncherCopy> launcher;  // when not the built chainrun
  std::unique_ptr<Spawned> process;

  LauncherRun() { fs::create_directories(tmp); }
  // The process object goes before the pipe's read end: closing the pipe first would give a
  // launcher that is still writing a broken pipe instead of the end the test chose.
  ~LauncherRun() {
    process.reset();
    if (reader >= 0) close(reader);
  }
  void start(const std::vector<std::string>& args) {
    const int out = stdout_fd >= 0 ? stdout_fd : open("/dev/null", O_WRONLY);
    // Opened with truncation, so the file holds the lines of this start alone.
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto env = extra_env;
    env.emplace_back("TMPDIR", tmp.string());
    // The three descriptors are standard input, output and error; the launcher gets no standard
    // input at all.
    process = std::make_unique<Spawned>(
        launcher ? launcher->chainrun().string() : program_path("chainrun"), args, env,
        std::array<int, 3>{Spawned::kClosed, out, err});
    // The child has its own copies. Were the test to keep the write end, the pipe would stay open
    // for writing after the launcher had gone.
    close(out);
    close(err);
    stdout_fd = -1;
  }
  // O_CLOEXEC keeps both ends out of programs started later. A read end inherited by such a
  // program would keep the pipe unbroken after the test closed its own.
  void pipe_stdout() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    reader = fds[0];
    stdout_fd = fds[1];
  }
  std::vector<std::string> error_lines() const { return file_lines(errors); }
};

class LauncherFaultsTest : public ChainrunTest {
 protected:
  // No component of the run is running or bound, and its TMPDIR is empty.
  void expect_nothing_left(const LauncherRun& run, const std::string& what) {
    // The base class's check is named in full because this overload, with its other parameters,
    // hides it. It looks at the waveform's components; the line after it looks at the run's
    // temporary directory.
    ChainrunTest::expect_nothing_left(run.waveform);
    EXPECT_EQ(directory_entries(run.tmp), std::vector<std::string>{}) << what;
  }
};

// ---- outputs that fail -------------------------------------------------------------

TEST_F(LauncherFaultsTest, OutputThatFailsIsSaidWithItsReasonAndNothingIsClaimed) {
  // name both labels the case and selects its set-up in the loop; reason is the system's error
  // text that the launcher must pass on.
  struct Case {
    const char* name;
    const char* reason;
  };
  const std::vector<Case> cases = {{"standard output a closed pipe", "Broken pipe"},
                                   {"--output /dev/full", "No space left on device"},
                                   {"--output on a full disk", "No space left on device"},
                                   {"--plot on a full disk", "No space left on device"}};
  for (const auto& c : cases) {
    const std::string name = c.name;
    // Made before the run, and so destroyed after it, which keeps the disk in place while the
    // launcher may still write to it.
    SmallDisk disk;
    // Without the mounted disk the two or three lines of this case prove nothing, so it is skipped
    // with its reason while the other cases still run.
    if (name.find("full disk") != std::string::npos && !disk.mounted()) {
      std::printf("%s: skipped: %s\n", c.name, disk.why_not().c_str());
      continue;
    }
    LauncherRun run;
    std::vector<std::string> args = with_naming({"--frames", "3"});
    // What the launcher must call the failed output: this text for standard output, otherwise the
    // path it was given.
    std::string failed = "standard output";
    if (name == "standard output a closed pipe") {
      run.pipe_stdout();
      // With no read end left, a write to the pipe fails with EPIPE. The exit status of 1 expected
      // below also shows that the launcher reports this instead of dying of SIGPIPE.
      close(run.reader);
      run.reader = -1;
    } else if (name == "--output /dev/full") {
      failed = "/dev/full";
    } else if (name == "--output on a full disk") {
      failed = disk.path("samples.txt");
    } else {
      // In this case the samples go to /dev/null, the default of LauncherRun, so the plot is the
      // output that fails.
      disk.fill(8 * 1024);
      failed = disk.path("plot.svg");
      args.insert(args.end(), {"--plot", failed});
    }
    if (name.find("--output") != std::string::npos) args.insert(args.end(), {"--output", failed});
    args.push_back(run.waveform.sad_path().string());
    run.start(args);
    EXPECT_EQ(run.process->wait_exit(60s), 1) << c.name;
    const auto lines = run.error_lines();
    EXPECT_TRUE(contains(lines, "chainrun: cannot write " + failed + ": " + c.reason))
        << c.name << ": " << ::testing::PrintToString(lines);
    // The lines that announce a finished output must be missing, or a user would take a cut-off
    // file for a whole one.
    EXPECT_FALSE(contains(lines, "written to")) << c.name;
    EXPECT_FALSE(contains(lines, "plot in")) << c.name;
    if (name == "--plot on a full disk") {
      EXPECT_FALSE(fs::exists(failed)) << "no broken plot";
    }
    expect_nothing_left(run, c.name);
  }
}

TEST_F(LauncherFaultsTest, ClosedStandardDescriptorsAtStartAreNoHindrance) {
  LauncherRun run;
  const int err = open(run.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto args = with_naming({"--frames", "1", run.waveform.sad_path().string()});
  // A newly opened file gets the lowest free descriptor. With 0 and 1 closed, the next things the
  // launcher opens could land there, and samples meant for standard output would go into them.
  // LauncherRun::start always supplies a standard output, so the process is built here.
  Spawned launcher(program_path("chainrun"), args, {{"TMPDIR", run.tmp.string()}},
                   {Spawned::kClosed, Spawned::kClosed, err});
  close(err);
  EXPECT_EQ(launcher.wait_exit(60s), 0) << ::testing::PrintToString(run.error_lines());
  EXPECT_TRUE(contains(run.error_lines(), "chainrun: 1 frame, 40480 samples"))
      << "the samples went to /dev/null: " << ::testing::PrintToString(run.error_lines());
  expect_nothing_left(run, "closed descriptors");
}

// ---- stop signals ----------------------------------------------------------------

// A state of a run in which a stop signal may come: how to start it, and when
// it has got there.
struct LauncherState {
  const char* name;
  std::function<void(LauncherRun&, ChainrunTest&)> start;
  // Polled until it returns true. It may also act: the stopped-component state sends its SIGSTOP
  // from here once samples flow.
  std::function<bool(LauncherRun&)> reached;
  // The default suits the states that come before the first frame of a run with --frames 3; the
  // states that are already printing give their own text.
  const char* stopped_line = ": 0 of 3 frames printed";  // in the line that says it stopped
};

class SignalTest : public LauncherFaultsTest {
 protected:
  std::vector<std::string> naming_args() { return with_naming({}); }
};

TEST_F(SignalTest, EveryStopSignalEndsTheRunInEveryStateWithinTheBound) {
  const auto sad = [](LauncherRun& run) { return run.waveform.sad_path().string(); };
  // The states follow the course of a run, from the start of the naming service to steady
  // printing. The later ones ask for 1000 frames or 600 s, so that the run is still busy when the
  // signal comes.
  const std::vector<LauncherState> states = {
      {"before start (own naming service starting)",
       [&](LauncherRun& run, ChainrunTest&) {
         // An omniNames that takes a second to start holds the run in this state.
         const fs::path slow = run.scratch.path / "bin";
         fs::create_directories(slow);
         // exec puts the real omniNames in the shell's place under the same pid, so the child the
         // launcher started is also the one it has to end.
         write_file(slow / "omniNames", "#!/bin/sh\nsleep 1\nexec /usr/bin/omniNames \"$@\"\n");
         fs::permissions(slow / "omniNames", fs::perms::owner_all);
         // The script's directory comes first in PATH and so hides the real omniNames. The run has
         // no --naming, so it needs a naming service of its own.
         run.extra_env = {{"PATH", slow.string() + ":" + std::getenv("PATH")}};
         run.start({"--frames", "3", sad(run)});
       },
       [](LauncherRun& run) { return has_child(run.process->pid()); }},
      {"naming service that never answers",
       [&](LauncherRun& run, ChainrunTest&) {
         run.tarpit = std::make_unique<Tarpit>();
         run.start({"--naming", run.tarpit->corbaloc(), "--frames", "3", sad(run)});
       },
       [](LauncherRun&) {
         // Nothing outside shows this state, so a fixed second is allowed for reaching it. That is
         // well inside the 5 s after which the launcher gives up by itself.
         std::this_thread::sleep_for(1s);
         return true;
       }},
      {"bind wait",
       [&](LauncherRun& run, ChainrunTest&) {
         // This copy of the launcher finds neverbind in the place of bitfeed, so the wait for
         // bindings cannot end by success.
         run.launcher = std::make_unique<LauncherCopy>(
             std::map<std::string, std::string>{{"bitfeed", "neverbind"}});
         auto args = naming_args();
         // The 60 s bind limit is far beyond the 8 s bound, so an early end of the run must come
         // from the signal and not from this timeout.
         args.insert(args.end(), {"--bind-timeout", "60000", "--frames", "3", sad(run)});
         run.start(args);
       },
       [&](LauncherRun& run) {
         // Once the other two are bound, bitfeed is the one still missing and the launcher is
         // waiting for it.
         return bound(run.waveform.name("wavemold")) && bound(run.waveform.name("symdump"));
       }},
      {"stopped component",
       [&](LauncherRun& run, ChainrunTest&) {
         auto args = naming_args();
         args.insert(args.end(), {"--frames", "1000", "--output",
                                  (run.scratch.path / "s.txt").string(), sad(run)});
         run.start(args);
       },
       [](LauncherRun& run) {
         std::error_code error;
         // On failure file_size returns its largest value, not 0, so the error has to be tested
         // too, or a missing file would pass for one with samples.
         if (fs::file_size(run.scratch.path / "s.txt", error) == 0 || error) return false;
         const pid_t shaper = pid_of(run.waveform.name("wavemold"));
         // A pid of -1 must not reach kill, where it means every process the caller may signal.
         if (shaper <= 0) return false;
         kill(shaper, SIGSTOP);
         // Gives the rest of the chain time to run dry and stall behind the stopped shaper before
         // the signal is sent.
         std::this_thread::sleep_for(300ms);
         return true;
       },
       " of 1000 frames printed"},
      {"reader that does not read",
       [&](LauncherRun& run, ChainrunTest&) {
         run.pipe_stdout();
         auto args = naming_args();
         args.insert(args.end(), {"--frames", "1000", sad(run)});
         run.start(args);
       },
       [](LauncherRun& run) {
         int queued = 0;
         // FIONREAD gives the bytes waiting in the pipe. When they reach its capacity, the
         // launcher cannot write further until someone reads, and nobody does.
         return ioctl(run.reader, FIONREAD, &queued) == 0 &&
                queued >= fcntl(run.reader, F_GETPIPE_SZ);
       },
       " of 1000 frames printed"},
      {"timed run",
       [&](LauncherRun& run, ChainrunTest&) {
         auto args = naming_args();
         args.insert(args.end(), {"--seconds", "600", "--output",
                                  (run.scratch.path / "s.txt").string(), sad(run)});
         run.start(args);
       },
       [](LauncherRun& run) {
         std::error_code error;
         return fs::file_size(run.scratch.path / "s.txt", error) > 0 && !error;
       },
       " of 600 s: "},
  };
  double slowest = 0;
  for (const auto& state : states) {
    // The three signals at once, each on a run of its own.
    std::vector<std::unique_ptr<LauncherRun>> runs;
    const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
    // The list is filled before the threads start, since they hold references into it that must
    // not be disturbed by its growth.
    for (std::size_t i = 0; i < signals.size(); ++i) {
      runs.push_back(std::make_unique<LauncherRun>());
    }
    std::vector<std::future<double>> ends;
    for (std::size_t i = 0; i < signals.size(); ++i) {
      // i is captured by value because the loop goes on changing it. The thread returns the
      // seconds taken, or -1 if the state was not reached and -2 for a wrong exit status; the main
      // thread turns these into messages.
      ends.push_back(std::async(std::launch::async, [&, i]() -> double {
        LauncherRun& run = *runs[i];
        state.start(run, *this);
        if (!wait_until([&] { return state.reached(run); })) return -1;
        const auto sent = Clock::now();
        run.process->kill_now(signals[i]);
        // Waits longer than the bound, so a run that is merely slow returns its real time. The
        // expected statuses are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
        if (run.process->wait_exit(30s) != 128 + signals[i]) return -2;
        return std::chrono::duration<double>(Clock::now() - sent).count();
      }));
    }
    for (std::size_t i = 0; i < signals.size(); ++i) {
      const std::string what = std::string(state.name) + ", " + support::signal_name(signals[i]);
      // get() blocks until the thread is done, so the error lines read next are those of a run
      // that has ended, unless the thread gave up on it.
      const double took = ends[i].get();
      const auto lines = runs[i]->error_lines();
      EXPECT_NE(took, -1) << what << ": the state was not reached";
      EXPECT_NE(took, -2) << what << ": wrong exit status " << ::testing::PrintToString(lines);
      // The codes -1 and -2 would pass this comparison, which is why they are ruled out by the two
      // checks above.
      EXPECT_LT(took, std::chrono::duration<double>(kStopBound).count()) << what;
      slowest = std::max(slowest, took);
      EXPECT_TRUE(
          contains(lines, std::string("chainrun: stopped by ") + support::signal_name(signals[i])))
          << what << ": " << ::testing::PrintToString(lines);
      EXPECT_TRUE(contains(lines, state.stopped_line))
          << what << ": " << ::testing::PrintToString(lines);
      EXPECT_FALSE(contains(lines, "written to")) << what << ": a stopped run claims no output";
      EXPECT_FALSE(contains(lines, "still not down")) << what;
      expect_nothing_left(*runs[i], what);
    }
  }
  std::printf("stop signals: the slowest run ended %.2f s after its signal\n", slowest);
}

// ---- runs that cannot give what was asked ---------------------------------------------

TEST_F(LauncherFaultsTest, RunsThatCannotGiveTheirFramesAreRefusedBeforeLaunch) {
  struct Case {
    const char* name;
    // Receives the waveform so that it can edit its files or use its names before the command line
    // is made.
    std::function<std::vector<std::string>(Waveform&)> args;
    std::string complaint;
  };
  const std::vector<Case> cases = {
      {"every packet empty",
       [](Waveform& w) {
         return std::vector<std::string>{"--frames", "1", "--set",
                                         w.name("wavemold") + ".interpol_fac=0"};
       },
       "--frames cannot be reached: interpol_fac is 0, so every sample packet is empty"},
      {"no connection to the printer",
       [](Waveform& w) {
         // The two edits open an XML comment before this connection and close it after the last
         // connection in the list. They fit together because this connection is that last one.
         w.edit("bitchain.sad.xml", "<connectinterface id=\"wavemold1_to_symdump1\">",
                "<!-- <connectinterface id=\"wavemold1_to_symdump1\">");
         w.edit("bitchain.sad.xml", "</connectinterface>\n  </connections>",
                "</connectinterface> -->\n  </connections>");
         return std::vector<std::string>{"--frames", "1"};
       },
       "--frames cannot be reached: no connection leads from the generator to the printer"},
      {"plot in a missing directory",
       [](Waveform& w) {
         return std::vector<std::string>{"--frames", "1", "--plot",
                                         (w.dir() / "missing" / "p.svg").string()};
       },
       "cannot write the plot "},
      {"output in a missing directory",
       [](Waveform& w) {
         return std::vector<std::string>{"--frames", "1", "--output",
                                         (w.dir() / "missing" / "s.txt").string()};
       },
       "cannot write "},
  };
  for (const auto& c : cases) {
    // A new waveform for each case, since some cases edit its files.
    Waveform w;
    auto args = with_naming(c.args(w));
    args.push_back(w.sad_path().string());
    const auto began = Clock::now();
    auto run = chainrun(args);
    EXPECT_EQ(run->wait_exit(30s), 1) << c.name;
    // A refusal has to come well before the time a real run would need, which shows that it rests
    // on the profiles and paths alone.
    EXPECT_LT(Clock::now() - began, 5s) << c.name << ": refused at once";
    const auto errors = run->err_lines();
    ASSERT_EQ(errors.size(), 1u) << c.name << ": " << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("chainrun: " + c.complaint), std::string::npos) << errors[0];
    // The two cases about missing directories must also give the system's reason, after the path.
    if (c.complaint.rfind("cannot write", 0) == 0) {
      EXPECT_NE(errors[0].find(": No such file or directory"), std::string::npos) << errors[0];
    }
    // The suffix marks this waveform's usage names, so a component started by the run would be
    // counted even if other tests' components are running.
    EXPECT_EQ(processes_with(w.suffix()), 0) << c.name << ": nothing is launched";
  }
}

TEST_F(LauncherFaultsTest, NamingServiceThatNeverAnswersIsGivenUpWithinItsLimit) {
  Tarpit tarpit;
  Waveform w;
  const auto began = Clock::now();
  auto run = chainrun({"--naming", tarpit.corbaloc(), "--frames", "1", w.sad_path().string()});
  EXPECT_EQ(run->wait_exit(30s), 1);
  EXPECT_LT(Clock::now() - began, 10s) << "5 s, and a little more on a loaded machine";
  // The full list is compared: the wait is announced first, then given up, and no other line comes
  // between or after.
  EXPECT_EQ(run->err_lines(),
            (std::vector<std::string>{
                "chainrun: waiting up to 5 s for the naming service at " + tarpit.corbaloc(),
                "chainrun: no naming service answers at " + tarpit.corbaloc() + " within 5 s"}));
  EXPECT_EQ(processes_with(w.suffix()), 0) << "nothing is launched";
}

// A naming service being restarted when the run begins is waited for, and
// the wait is said: the run deploys once it answers.
TEST_F(LauncherFaultsTest, NamingServiceThatComesBackIsWaitedForAndTheWaitIsSaid) {
  NamingService naming(true);
  // Killed before the run starts, so that the launcher's first attempt finds nobody at an address
  // that is otherwise right.
  naming.kill_now();
  Waveform w;
  auto run = chainrun({"--naming", naming.corbaloc(), "--frames", "1", w.sad_path().string()});
  // The service is restarted only after this line has come. Restarted earlier, it might answer the
  // first attempt, and there would be no wait to report.
  ASSERT_TRUE(run->wait_for_err_line(
      "chainrun: waiting up to 5 s for the naming service at " + naming.corbaloc(), 10s))
      << ::testing::PrintToString(run->err_lines());
  // One second of further absence stays inside the 5 s the launcher is ready to wait.
  std::this_thread::sleep_for(1s);
  naming.restart();
  ASSERT_EQ(run->wait_exit(60s), 0) << ::testing::PrintToString(run->err_lines());
  const auto errors = run->err_lines();
  // Compared by its beginning, since the time that follows "after" differs from run to run.
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
    return line.rfind("chainrun: the naming service at " + naming.corbaloc() + " answers after ",
                      0) == 0;
  })) << ::testing::PrintToString(errors);
  EXPECT_TRUE(std::find(errors.begin(), errors.end(), "chainrun: 1 frame, 40480 samples") !=
              errors.end())
      << ::testing::PrintToString(errors);
  ChainrunTest::expect_nothing_left(w);
}

// ---- profiles that try to run something else ------------------------------------------

// Every occurrence of from in one of w's files replaced by to.
void replace_all(Waveform& w, const fs::path& file, const std::string& from,
                 const std::string& to) {
  std::string text = read_file(w.dir() / file);
  // The search goes on behind the inserted text, so a replacement that contains the old text is
  // not replaced again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  write_file(w.dir() / file, text);
}

TEST_F(LauncherFaultsTest, ProfilesThatWouldRunAnotherProgramAreRefusedBeforeLaunch) {
  struct Case {
    const char* name;
    // marker is a file that the smuggled command would create; its absence afterwards shows that
    // the command did not run.
    std::function<void(Waveform&, const fs::path& marker)> edit;
    std::string complaint;
  };
  // This and the next two lambdas build edits: each takes the value to plant and returns a
  // function that writes it into a fresh waveform's profile.
  const auto entrypoint = [](const char* program) {
    return [program](Waveform& w, const fs::path&) {
      w.edit("bitfeed/bitfeed.spd.xml", "<localfile name=\"bitfeed\"/>",
             std::string("<localfile name=\"") + program + "\"/>");
    };
  };
  const auto usage_name = [](std::string name) {
    // The name is held as a std::string of its own, since the one of 200000 characters is a
    // temporary that is gone when the edit runs.
    return [name](Waveform& w, const fs::path&) {
      replace_all(w, "bitchain.sad.xml", w.name("bitfeed"), name);
    };
  };
  const auto package_file = [](const char* path) {
    return [path](Waveform& w, const fs::path&) {
      w.edit("bitchain.sad.xml", "bitfeed/bitfeed.spd.xml", path);
    };
  };
  // The cases fall into programs that are no components, names unfit as arguments, and paths that
  // lead out of the domain. In XML, &#10; is a line break; the complaint shows it as \n, so that
  // the message itself stays on one line.
  const std::vector<Case> cases = {
      {"a shell with -c and a command as its arguments",
       [](Waveform& w, const fs::path& marker) {
         w.edit("bitfeed/bitfeed.spd.xml", "<localfile name=\"bitfeed\"/>",
                "<localfile name=\"sh\"/>");
         // A component is started with its id and then its usage name as arguments. With sh as the
         // program, -c as the id and a command as the name, that would read: sh -c "touch marker".
         replace_all(w, "bitchain.sad.xml", w.id("bitfeed"), "-c");
         replace_all(w, "bitchain.sad.xml", w.name("bitfeed"), "touch " + marker.string());
       },
       "instantiation id \"-c\" (a bitfeed) starts with a dash"},
      {"a shell", entrypoint("sh"), "is not a component program of the domain"},
      {"the launcher itself", entrypoint("chainrun"), "is not a component program of the domain"},
      {"the node program", entrypoint("chainnode"), "is not a component program of the domain"},
      {"a usage name that reads as an option", usage_name("--help"),
       "usage name \"--help\" (a bitfeed) starts with a dash"},
      {"a usage name with a line break", usage_name("feed&#10;rm -rf x"),
       "usage name \"feed\\nrm -rf x\" (a bitfeed) holds a character that is not printable"},
      {"a usage name of 200000 characters", usage_name(std::string(200000, 'n')),
       "(a bitfeed) is 200000 characters long (at most 1024)"},
      {"a package file up and out of the domain", package_file("../../../etc/passwd"),
       "\"../../../etc/passwd\" names a file outside the domain root"},
      {"a host path, which is a name in the domain roots", package_file("/etc/passwd"),
       "\"/etc/passwd\" names no file in the domain roots; searched "},
      {"a domain name that climbs out of the roots", package_file("/../../etc/passwd"),
       "\"/../../etc/passwd\" names a file outside the domain roots"},
      {"a property file out of the domain",
       [](Waveform& w, const fs::path&) {
         w.edit("bitfeed/bitfeed.spd.xml", "bitfeed.prf.xml", "../../bitfeed.prf.xml");
       },
       "\"../../bitfeed.prf.xml\" names a file outside the domain root"},
  };
  // Every program a profile might name sits beside this launcher.
  const LauncherCopy launcher(std::map<std::string, std::string>{});
  // The shell is really there to be found, so a refusal cannot be due to a missing file.
  fs::create_symlink("/bin/sh", launcher.folder() / "sh");
  fs::create_symlink(program_path("chainnode"), launcher.folder() / "chainnode");
  for (const auto& c : cases) {
    Waveform w;
    const fs::path marker = w.dir() / "ran";
    c.edit(w, marker);
    ChildProcess run(launcher.chainrun().string(),
                     with_naming({"--frames", "1", w.sad_path().string()}));
    EXPECT_EQ(run.wait_exit(30s), 1) << c.name;
    const auto errors = run.err_lines();
    ASSERT_EQ(errors.size(), 1u) << c.name << ": " << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find(c.complaint), std::string::npos) << c.name << ": " << errors[0];
    // The name of 200000 characters must therefore not be repeated in full in its complaint.
    EXPECT_LT(errors[0].size(), 400u) << c.name << ": a line that can be read";
    EXPECT_FALSE(fs::exists(marker)) << c.name << ": the command ran";
    EXPECT_EQ(processes_with(w.suffix()), 0) << c.name << ": nothing is launched";
  }
}

// ---- the end of a run at the printer --------------------------------------------------

// A printer of the test's own with a queue of any length: it takes one packet
// at a time from its "in" port and counts it as printed a moment later.
class SlowPrinter : public virtual Resource_impl, public ActiveServant {
 public:
  explicit SlowPrinter(unsigned capacity) : Resource_impl("slow-printer"), in_("in", capacity) {
    // Puts the port's statistics among the printer's properties, where a client can query them as
    // it would those of a real component.
    sca::port_statistics::publish(properties_, &in_);
    // Started last, when the members that the loop uses are ready.
    loop_ = std::thread([this] { print(); });
  }
  ~SlowPrinter() override {
    // Comes first, so that no new packets arrive from outside while the queue is being emptied.
    deactivate();
    // What is still queued is printed first, so that the wake-up finds a free slot.
    for (int i = 0; i < 1000 && in_.queued() != 0; ++i) std::this_thread::sleep_for(10ms);
    // Set before the wake-up packet. The other way round, the loop could take that packet, still
    // see false, and block in getData again, and join would wait for ever.
    ending_ = true;
    in_.enqueue(PortTypes::ShortSequence());  // wakes the loop
    loop_.join();
  }
  CORBA::Object_ptr getPort(const char* name) override { return in_.getPort(name); }
  unsigned printed() const { return printed_; }

 private:
  void print() {
    for (;;) {
      PortTypes::ShortSequence* packet = nullptr;
      in_.getData(packet);
      if (ending_) return;
      // Makes printing slower than pushing, so packets pile up and the queue's length matters.
      std::this_thread::sleep_for(10ms);
      if (packet->length() != 0) ++printed_;
      // Comes after the count, so that a packet which has left the queue has already been counted
      // as printed. The gate's finish is judged by that count.
      in_.bufferEmptied();
    }
  }

  standardInterfaces_i::realShort_p in_;
  std::atomic<bool> ending_{false};
  std::atomic<unsigned> printed_{0};
  // Declared last, so that the port and the two atomics are built before the thread can touch
  // them.
  std::thread loop_;
};

TEST(PrinterGate, FinishReturnsOnceEveryPacketIsPrintedWhateverThePrintersQueue) {
  test_orb();
  // The queues range from a single slot to 32, all shorter than the 40 packets pushed, so the
  // packets cannot all be queued at once.
  for (const unsigned capacity : {1u, 5u, 8u, 32u}) {
    constexpr unsigned kPackets = 40;
    SlowPrinter printer(capacity);
    const CORBA::Object_var printer_object = printer.activate();
    const CF::Resource_var resource = CF::Resource::_narrow(printer_object);
    const CORBA::Object_var port_object = resource->getPort("in");
    const standardInterfaces::realShort_var port =
        standardInterfaces::realShort::_narrow(port_object);
    chainrun::SampleWriter writer(fs::path("/dev/null"));
    chainrun::SampleOutput output(writer, 0, 0);
    // The gate gets the port to push to, and also the resource and the port's name.
    chainrun::PrinterGate gate(output, {port.in(), resource.in(), "in"});
    PortTypes::ShortSequence packet;
    packet.length(4);
    for (unsigned i = 0; i < kPackets; ++i) gate.pushPacket(packet);
    // Printing takes at least 40 x 10 ms = 0.4 s, so a finish that returned once the last packet
    // was handed on would leave printed() short of 40.
    EXPECT_TRUE(gate.finish(30s)) << "queue of " << capacity;
    EXPECT_EQ(printer.printed(), kPackets) << "queue of " << capacity << ": all printed at the end";
    EXPECT_EQ(gate.handed_on(), kPackets) << "queue of " << capacity;
    EXPECT_EQ(gate.received(), kPackets) << "queue of " << capacity;
  }
}

// ---- what reaches standard error ------------------------------------------------------

TEST_F(LauncherFaultsTest, ComponentOutputLinesReachStandardErrorOnlyWhenAskedFor) {
  struct Case {
    std::vector<std::string> args;
    bool listing;  // the components' configure listing and identifier lines
  };
  // Where the samples go makes no difference to the listing; --verbose brings it out, and so does
  // a debug level of 3.
  const std::vector<Case> cases = {{{}, false},
                                   {{"--output", "/dev/null"}, false},
                                   {{"--verbose"}, true},
                                   {{"--verbose", "--output", "/dev/null"}, true},
                                   {{"--debug", "3"}, true}};
  for (const auto& c : cases) {
    Waveform w;
    auto args = with_naming(c.args);
    args.insert(args.end(), {"--frames", "1", w.sad_path().string()});
    const std::string what = ::testing::PrintToString(c.args);
    auto run = chainrun(args);
    ASSERT_EQ(run->wait_exit(60s), 0) << what << ": " << ::testing::PrintToString(run->err_lines());
    const auto errors = run->err_lines();
    // A component's line is passed on with its usage name in front, which tells the components'
    // lines apart.
    EXPECT_EQ(contains(errors, w.name("bitfeed") + ": props length : "), c.listing)
        << what << ": " << ::testing::PrintToString(errors);
    EXPECT_EQ(contains(errors, w.name("symdump") + ": Identifier - "), c.listing)
        << what << ": " << ::testing::PrintToString(errors);
    // The closing line must come last, behind whatever the components have printed.
    EXPECT_NE(errors.back().find("chainrun: 1 frame, 40480 samples"), std::string::npos)
        << what << ": " << errors.back();
    if (!c.listing) {
      EXPECT_EQ(errors.size(), 1u)
          << what << ": only the closing line " << ::testing::PrintToString(errors);
    }
  }
}

// ---- outputs that will fill a disk -----------------------------------------------------

TEST(OutputGrowth, TheEndSizeIsProjectedFromWhatIsMeasured) {
  struct Case {
    const char* name;
    chainrun::RunProgress progress;
    std::optional<std::uint64_t> projected;
  };
  constexpr std::uint64_t kFrame = 1'000'000;
  // The five numbers are bytes written, seconds measured, frames printed, frames asked for and
  // seconds asked for, with 0 for a limit not given. 2,000,000 bytes after 2 of 2000 frames
  // project to 1,000,000 x 2000; 8,000,000 bytes in 2 s of 600 project to 4,000,000 x 600. No
  // value means that too little has been measured, and UINT64_MAX an output without end.
  const std::vector<Case> cases = {
      {"frames: nothing printed yet", {0, 5.0, 0, 2000, 0}, std::nullopt},
      {"frames: per frame times the frames", {2 * kFrame, 0.2, 2, 2000, 0}, 2000 * kFrame},
      {"frames: a short run", {kFrame, 0.1, 1, 3, 0}, 3 * kFrame},
      {"seconds: under a second measured", {kFrame, 0.5, 1, 0, 600}, std::nullopt},
      {"seconds: the rate times the seconds", {8 * kFrame, 2.0, 8, 0, 600}, 2400 * kFrame},
      {"no limit: nothing written", {0, 3.0, 0, 0, 0}, std::nullopt},
      {"no limit: grows without end", {kFrame, 1.5, 1, 0, 0}, UINT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chainrun::projected_bytes(c.progress), c.projected) << c.name;
}

TEST_F(LauncherFaultsTest, AnOutputThatWillPassAGigabyteIsSaidOnceEarly) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // beside --output
    bool to_file;
    bool warned;
  };
  // The last two cases are the counterparts: 3 frames are 121440 samples, far from a gigabyte, and
  // /dev/null does not grow however many frames it is given.
  const std::vector<Case> cases = {
      {"2000 frames to a file", {"--frames", "2000"}, true, true},
      {"a run without a limit to a file", {}, true, true},
      {"3 frames to a file", {"--frames", "3"}, true, false},
      {"2000 frames to /dev/null", {"--frames", "2000"}, false, false},
  };
  for (const auto& c : cases) {
    LauncherRun run;
    const fs::path file = run.scratch.path / "s.txt";
    auto args = with_naming(c.args);
    args.insert(args.end(), {"--output", c.to_file ? file.string() : "/dev/null",
                             run.waveform.sad_path().string()});
    run.start(args);
    // Reads the error file again at each call, so it can be polled while the launcher runs, and
    // counts lines so that a repeated warning shows.
    const auto warnings = [&] {
      int count = 0;
      for (const auto& line : run.error_lines())
        count += line.find("will grow past 1 GB") != std::string::npos;
      return count;
    };
    if (c.warned) {
      EXPECT_TRUE(wait_until([&] { return warnings() > 0; }, 30s)) << c.name;
      std::this_thread::sleep_for(600ms);  // a second warning would come in this time
      run.process->kill_now(SIGTERM);
      // The run has to end before the count is taken, so that a late second warning is not missed.
      run.process->wait_exit(30s);
      EXPECT_EQ(warnings(), 1) << c.name << ": " << ::testing::PrintToString(run.error_lines());
      EXPECT_TRUE(contains(run.error_lines(),
                           "chainrun: warning: " + file.string() + " will grow past 1 GB: "))
          << c.name << ": " << ::testing::PrintToString(run.error_lines());
      std::error_code error;
      // If the size cannot be read, file_size returns its largest value and this check fails, so a
      // missing file does not pass.
      EXPECT_LT(fs::file_size(file, error), 200'000'000u) << c.name << ": said early";
    } else {
      // Two seconds at the full rate, long enough for a warning to come.
      if (!run.process->wait_exit(2s)) run.process->kill_now(SIGTERM);
      run.process->wait_exit(30s);
      EXPECT_EQ(warnings(), 0) << c.name << ": " << ::testing::PrintToString(run.error_lines());
    }
    expect_nothing_left(run, c.name);
  }
}

// ---- packets from outside the run ------------------------------------------------------

TEST_F(LauncherFaultsTest, PacketsPushedStraightIntoThePrinterFailTheRun) {
  constexpr int kForeign = 7;
  Waveform w;
  const fs::path output = w.dir() / "samples.txt";
  auto run =
      chainrun(with_naming({"--frames", "10", "--output", output.string(), w.sad_path().string()}));
  // As soon as the printer is bound, before the run's own packets reach it.
  const CF::Resource_var printer = wait_for_resource(naming().corbaloc(), w.name("symdump"));
  ASSERT_FALSE(CORBA::is_nil(printer));
  CORBA::Object_var port = printer->getPort("in");
  const standardInterfaces::realShort_var in = standardInterfaces::realShort::_narrow(port);
  ASSERT_FALSE(CORBA::is_nil(in));
  // One sample per packet, so that the foreign packets change the number of lines by far less than
  // a frame.
  PortTypes::ShortSequence packet;
  packet.length(1);
  packet[0] = 12345;
  // Pushed straight to the component's port, past the launcher, which has to notice them from what
  // the printer says it received.
  for (int i = 0; i < kForeign; ++i) in->pushPacket(packet);

  const auto status = run->wait_exit(60s);
  const auto errors = run->err_lines();
  const auto lines = file_lines(output);
  // The pushes race with the run's own start and end. 10 x 40480 = 404800 lines is the chain's own
  // output, and then the run must succeed; with a different number it must fail and say how many
  // packets were foreign.
  if (lines.size() == 10u * 40480u) {
    EXPECT_EQ(status, 0) << ::testing::PrintToString(errors);
  } else {
    EXPECT_EQ(status, 1) << "a run whose output holds outside packets fails";
    EXPECT_TRUE(contains(errors, "chainrun: " + w.name("symdump") + ".in received " +
                                     std::to_string(kForeign) +
                                     " packets that did not come from this run's chain"))
        << ::testing::PrintToString(errors);
    EXPECT_FALSE(contains(errors, "samples written to")) << ::testing::PrintToString(errors);
  }
  ChainrunTest::expect_nothing_left(w);
}

// ---- launchers that start together ---------------------------------------------------

TEST_F(LauncherFaultsTest, OfTwoLaunchersStartedTogetherOnOneNamingServiceExactlyOneRuns) {
  // The outcome depends on timing, so the race is run several times.
  constexpr int kTrials = 5;
  for (int trial = 0; trial < kTrials; ++trial) {
    // One waveform, so both runs want the same usage names.
    Waveform w;
    const auto args = with_naming({"--frames", "3", w.sad_path().string()});
    std::array<std::unique_ptr<ChildProcess>, 2> runs;
    // Both are started before either is waited for, so that they compete for the names.
    for (auto& run : runs) run = chainrun(args);
    int ran = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string what = "trial " + std::to_string(trial) + ", run " + std::to_string(i);
      const auto status = runs[i]->wait_exit(60s);
      const auto errors = runs[i]->err_lines();
      ASSERT_TRUE(status.has_value()) << what;
      if (*status == 0) {
        ++ran;
        continue;
      }
      EXPECT_EQ(*status, 1) << what;
      // The one that gives way names what it found taken, and launched nothing.
      ASSERT_EQ(errors.size(), 1u) << what << ": " << ::testing::PrintToString(errors);
      // The loser may come while the winner is still claiming the names or when its components are
      // already bound, and the message differs. Either is a proper refusal.
      const bool claimed = errors[0].find("being claimed in") != std::string::npos;
      const bool held = errors[0].find("usage names already held in") != std::string::npos;
      EXPECT_TRUE(claimed || held) << what << ": " << errors[0];
      EXPECT_NE(errors[0].find(w.name("bitfeed")), std::string::npos) << what << ": " << errors[0];
    }
    EXPECT_EQ(ran, 1) << "trial " << trial << ": exactly one of the two runs";
    ChainrunTest::expect_nothing_left(w);
  }
}

// The object of another launcher's claim, served by this test.
class ClaimHolder : public virtual POA_CF::LifeCycle, public ActiveServant {
 public:
  // Deactivated here, while the object is still whole, so that no call arrives in the middle of
  // its destruction.
  ~ClaimHolder() override { deactivate(); }
  void initialize() override {}
  void releaseObject() override {}
};

TEST_F(LauncherFaultsTest, AClaimOfALiveLauncherIsGivenWayToAndOneLeftByAGoneLauncherTakenOver) {
  struct Case {
    const char* name;
    bool holder_lives;
  };
  for (const Case c :
       {Case{"a live launcher's claim", true}, Case{"a gone launcher's claim", false}}) {
    Waveform w;
    ClaimHolder holder;
    const CORBA::Object_var claim = holder.activate();
    CosNaming::Name name;
    name.length(1);
    // One of the waveform's names is claimed, which is enough to turn the whole run away.
    name[0].id = w.name("wavemold").c_str();
    // The naming service compares id and kind together, so a claim can stand beside a component's
    // own binding with the same id.
    name[0].kind = chainrun::NameClaims::kKind;
    CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
    context->bind(name, claim);
    if (!c.holder_lives) holder.deactivate();  // its ORB no longer knows the object

    auto run = chainrun(with_naming({"--frames", "1", w.sad_path().string()}));
    const auto status = run->wait_exit(60s);
    const auto errors = run->err_lines();
    if (c.holder_lives) {
      EXPECT_EQ(status, 1) << c.name;
      ASSERT_EQ(errors.size(), 1u) << c.name << ": " << ::testing::PrintToString(errors);
      EXPECT_NE(
          errors[0].find("by another launcher: " + w.name("wavemold") + " (by a launcher at "),
          std::string::npos)
          << c.name << ": " << errors[0];
      EXPECT_EQ(processes_with(w.suffix()), 0) << c.name << ": nothing is launched";
      // resolve raises NotFound for a missing entry, so this line also fails if the refused
      // launcher removed the claim.
      EXPECT_FALSE(CORBA::is_nil(CORBA::Object_var(context->resolve(name))))
          << c.name << ": the other's claim stays";
      // The launcher left the claim alone, so the test takes it away before the check for
      // leftovers.
      context->unbind(name);
    } else {
      EXPECT_EQ(status, 0) << c.name << ": " << ::testing::PrintToString(errors);
      EXPECT_THROW(CORBA::Object_var(context->resolve(name)), CosNaming::NamingContext::NotFound)
          << c.name << ": taken over, and gone with the run";
    }
    ChainrunTest::expect_nothing_left(w);
  }
}

// ---- leftovers ---------------------------------------------------------------------

TEST_F(LauncherFaultsTest, DirectoriesOfKilledLaunchersGoAndThoseOfLiveOnesStay) {
  ScratchDirectory scratch;
  const std::vector<std::pair<std::string, std::string>> env = {{"TMPDIR", scratch.path.string()}};
  // Lists the naming directories in sorted order, so that two listings can be compared as they
  // are.
  const auto naming_dirs = [&] {
    std::vector<std::string> dirs;
    for (const auto& name : directory_entries(scratch.path))
      if (name.rfind("chain-naming-", 0) == 0) dirs.push_back(name);
    std::sort(dirs.begin(), dirs.end());
    return dirs;
  };
  Waveform live_waveform, killed_waveform, next_waveform;
  // Neither this run nor the next has a limit, so both go on until they get a signal. All three
  // share one TMPDIR, where they can find each other's directories.
  auto live = chainrun({"--output", "/dev/null", live_waveform.sad_path().string()}, env);
  // The second launcher starts only after the first one's directory is seen, so live_dir is known
  // to belong to the live one.
  ASSERT_TRUE(wait_until([&] { return naming_dirs().size() == 1; }));
  const auto live_dir = naming_dirs();
  auto killed = chainrun({"--output", "/dev/null", killed_waveform.sad_path().string()}, env);
  ASSERT_TRUE(wait_until([&] { return naming_dirs().size() == 2; }));
  // SIGKILL cannot be caught, so this launcher has no chance to clean up after itself.
  killed->kill_now(SIGKILL);
  killed->wait_exit(10s);
  ASSERT_EQ(naming_dirs().size(), 2u) << "a killed launcher leaves its directory";

  auto next = chainrun({"--frames", "1", next_waveform.sad_path().string()}, env);
  EXPECT_EQ(next->wait_exit(60s), 0) << ::testing::PrintToString(next->err_lines());
  // This also shows that the third launcher removed its own directory at its end.
  EXPECT_EQ(naming_dirs(), live_dir) << "the killed one's is gone, the live one's stays";
  EXPECT_FALSE(live->wait_exit(0ms)) << "the live launcher runs on";
  live->kill_now(SIGTERM);
  // A run without a limit has nothing left undone when it is stopped, so its status is 0, where
  // the limited runs of the signal test end with 128 plus the signal.
  EXPECT_EQ(live->wait_exit(30s), 0);
  EXPECT_EQ(naming_dirs(), std::vector<std::string>{}) << "and removes its own at the end";
}

// ---- numbers on the command line ------------------------------------------------------

TEST(LauncherOptions, NumbersOutOfRangeOrMalformedAreRefused) {
  // Several values sit just past a limit or would wrap: 3600001 is one above the largest timeout,
  // 4294967296 is 2^32 and would be 0 in 32 bits, and 18446744073709551616 is 2^64, one more than
  // a 64-bit count can hold. 1e400 is beyond the range of a double.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--bind-timeout", "3000000000"},
      {"--bind-timeout", "4294967296"},
      {"--bind-timeout", "3600001"},
      {"--bind-timeout", "0"},
      {"--bind-timeout", "-1"},
      {"--bind-timeout", "1000ms"},
      {"--frames", "12345678901234567890123"},
      {"--frames", "18446744073709551616"},
      {"--frames", "0"},
      {"--frames", "-1"},
      {"--frames", "+3"},
      {"--frames", " 3"},
      {"--frames", ""},
      {"--debug", "10"},
      {"--debug", "99999999999"},
      {"--seconds", "0"},
      {"--seconds", "-1"},
      {"--seconds", "nan"},
      {"--seconds", "inf"},
      {"--seconds", "1e400"},
      {"--seconds", "1s"},
  };
  for (const auto& [option, value] : refused) {
    std::vector<std::string> text = {"chainrun", option, value};
    std::vector<char*> argv;
    // argv needs writable characters, so it points into the strings of text, which must stay
    // unchanged while it is in use.
    for (auto& t : text) argv.push_back(t.data());
    try {
      chainrun::parse_options(static_cast<int>(argv.size()), argv.data(), "x.sad.xml");
      ADD_FAILURE() << option << " " << value << " accepted";
    } catch (const std::invalid_argument& error) {
      // The message must begin with the option and the value as typed. For an empty value that
      // leaves two spaces between the option and the colon's place, as in "--frames : ".
      EXPECT_EQ(std::string(error.what()).rfind(option + " " + value + ": ", 0), 0u)
          << error.what();
    }
  }
  // The largest values that are accepted, each just below one that is refused above, apart from
  // the debug level's 99999999999.
  std::vector<std::string> text = {
      "chainrun", "--bind-timeout", "3600000", "--frames", "18446744073709551615", "--debug", "9"};
  std::vector<char*> argv;
  for (auto& t : text) argv.push_back(t.data());
  const auto options =
      chainrun::parse_options(static_cast<int>(argv.size()), argv.data(), "x.sad.xml");
  EXPECT_EQ(options.bind_timeout_ms, 3600000);
  EXPECT_EQ(options.frames, UINT64_MAX);
  EXPECT_EQ(options.debug_level, 9);
}

// Both spellings of a value, the optional address of --scope, and the flags'
// defaults, read from the one option table.
TEST(LauncherOptions, ValuesAfterEqualsAndTheScopeAddress) {
  struct Case {
    std::vector<std::string> args;
    std::string sad;
    // No value means that --scope was not given; an empty string means it was given without an
    // address.
    std::optional<std::string> scope;
    std::uint64_t frames;
    bool verbose;
  };
  const std::vector<Case> cases = {
      {{}, "x.sad.xml", std::nullopt, 0, false},
      {{"--frames=3", "--verbose"}, "x.sad.xml", std::nullopt, 3, true},
      {{"--frames", "3", "--frames=5"}, "x.sad.xml", std::nullopt, 5, false},
      {{"--scope"}, "x.sad.xml", "", 0, false},
      {{"--scope", "bitchain"}, "bitchain", "", 0, false},
      {{"--scope", "127.0.0.1:0", "w.sad.xml"}, "w.sad.xml", "127.0.0.1:0", 0, false},
      {{"--scope=[::1]:8080"}, "x.sad.xml", "[::1]:8080", 0, false},
      {{"w.sad.xml", "--scope", "--frames", "2"}, "w.sad.xml", "", 2, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> text = {"chainrun"};
    text.insert(text.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& t : text) argv.push_back(t.data());
    const std::string what = ::testing::PrintToString(c.args);
    const auto options =
        chainrun::parse_options(static_cast<int>(argv.size()), argv.data(), "x.sad.xml");
    EXPECT_EQ(options.sad, c.sad) << what;
    EXPECT_EQ(options.scope, c.scope) << what;
    EXPECT_EQ(options.frames, c.frames) << what;
    EXPECT_EQ(options.verbose, c.verbose) << what;
  }
  // "a.sad.xml" is no address, so it becomes the waveform, and "b.sad.xml" is then a second one,
  // which is refused.
  std::vector<std::string> two = {"chainrun", "--scope", "a.sad.xml", "b.sad.xml"};
  std::vector<char*> argv;
  for (auto& t : two) argv.push_back(t.data());
  EXPECT_THROW(chainrun::parse_options(4, argv.data(), "x.sad.xml"), std::invalid_argument);
}

}  // namespace
