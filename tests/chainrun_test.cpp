// The chainrun launcher: the shipped waveform end to end, overrides, broken
// profiles, time-outs, signals, attach mode and the plot.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "chainrun/lost_nodes.h"
#include "chainrun/plot.h"
#include "chainrun/sample_output.h"
#include "profiles/domain_profiles.h"
#include "tests/support/expected_frames.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/property_ids.h"
#include "tests/support/sample_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Expects lines to equal expected, naming the first line that differs.
void expect_same_lines(const std::vector<std::string>& lines,
                       const std::vector<std::string>& expected, const std::string& where) {
  // The four-iterator form of std::mismatch stops at the end of the shorter range, so vectors of
  // different lengths are compared without reading past either one.
  const auto differ = std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end());
  // Both iterators must have reached their ends: if one vector is merely a prefix of the other,
  // one iterator stops short and the check fails, showing "(none)" for the side that ran out.
  // Reporting the first difference alone keeps a failure readable when a single frame has 40480
  // lines.
  EXPECT_TRUE(differ.first == lines.end() && differ.second == expected.end())
      << where << ": " << lines.size() << " lines, " << expected.size() << " expected; line "
      << differ.first - lines.begin() << ": \""
      << (differ.first != lines.end() ? *differ.first : "(none)") << "\", expected \""
      << (differ.second != expected.end() ? *differ.second : "(none)") << "\"";
}

// The waveform run with settings: exactly the wanted frames, shaped as the
// settings say, and the closing line that counts them.
TEST_F(ChainrunTest, RunsPrintExactlyTheWantedFramesAtTheirSettings) {
  // One run of the launcher: the settings it is given, and the frames and summary they must
  // produce. The level, polarity and rate fields hold the values expected after the settings are
  // applied, so a case that overrides one of them repeats the new value here.
  struct Case {
    const char* name;
    std::vector<std::string> settings;  // --set COMPONENT.PROPERTY=VALUE, by component name
    int frames;
    // This order differs from the argument order of frame_lines, which takes interpol_fac before
    // sign. The call below passes them by field, so keep the two orders apart when adding a case.
    std::int16_t max, min, sign, interpol_fac;
    const char* summary;
  };
  // clang-format off
  const Case cases[] = {
      {"the shipped waveform", {}, 1, 2047, -2047, 1, 8, "chainrun: 1 frame, 40480 samples"},
      {"--set by name and by id",
       {"wavemold.interpol_fac=4", "wavemold.DCE:91b6c8c8-34bc-11de-93cb-000c29aafdf2=100"},
       1, 100, -2047, 1, 4, "chainrun: 1 frame, 20240 samples"},
      {"levels and polarity", {"wavemold.max=1000", "wavemold.min=-1000", "wavemold.sign=-1"},
       1, 1000, -1000, -1, 8, "chainrun: 1 frame, 40480 samples"},
      // No pause between frames: the frame after the last wanted one is already on its way.
      {"frames back to back, cut at the limit", {"bitfeed.delay=0"}, 2, 2047, -2047, 1, 8,
       "chainrun: 2 frames, 80960 samples"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Each case gets its own Waveform, so its output file and instance names are not shared with
    // the case before.
    Waveform w;
    const fs::path output = w.dir() / "samples.txt";
    std::vector<std::string> args = {"--frames", std::to_string(c.frames), "--output",
                                     output.string()};
    // The table uses plain component names, while --set wants the instance names of this waveform.
    // The text is split at the first dot: "wavemold.max=1000" splits at 8, giving
    // w.name("wavemold") and ".max=1000", with the dot kept in the second part. A setting without
    // a dot would make substr throw, as find then returns npos.
    for (const std::string& setting : c.settings) {
      const auto dot = setting.find('.');
      args.insert(args.end(), {"--set", w.name(setting.substr(0, dot)) + setting.substr(dot)});
    }
    args.push_back(w.sad_path().string());
    auto run = chainrun(with_naming(args));
    // An assertion rather than an expectation, since the samples and the summary mean nothing
    // after a failed run. The launcher's error lines are printed to tell why it failed.
    ASSERT_EQ(run->wait_exit(60s), 0)
        << c.name << ": " << ::testing::PrintToString(run->err_lines());
    // The number of lines follows from the bit period: a frame has 5060 bits, so interpol_fac 8
    // gives 40480 lines, 4 gives 20240, and two frames at 8 give 80960. A single line too many,
    // from a frame beyond the limit, fails the comparison.
    expect_same_lines(file_lines(output),
                      frame_lines(c.max, c.min, c.interpol_fac, c.sign, c.frames), c.name);
    const auto errors = run->err_lines();
    // Must come before errors.back(), which is undefined on an empty vector.
    ASSERT_FALSE(errors.empty()) << c.name;
    // Compared as a prefix because the closing line goes on after the sample count, for instance
    // with the files written.
    EXPECT_TRUE(errors.back().starts_with(c.summary)) << c.name << ": " << errors.back();
    expect_nothing_left(w);
  }
}

// Frames sent back to back still give exactly the wanted frames, to every kind
// of destination; the printer's other lines (traces) go to standard error.
TEST_F(ChainrunTest, ExactFramesReachEveryKindOfDestination) {
  struct Case {
    const char* destination;  // "file", "pipe" (our standard output) or "/dev/null"
    int frames;
    int debug_level;
  };
  // The file case runs at debug level 3 and the other two at 0, so the trace check below sees both
  // outcomes. With delay 0 and two or three frames, surplus frames are likely to be under way when
  // the limit is reached.
  const std::vector<Case> cases = {{"file", 3, 3}, {"pipe", 2, 0}, {"/dev/null", 3, 0}};
  for (const auto& c : cases) {
    Waveform w;
    const fs::path file = w.dir() / "samples.txt";
    std::vector<std::string> args = {"--frames", std::to_string(c.frames),
                                     "--debug",  std::to_string(c.debug_level),
                                     "--set",    w.name("bitfeed") + ".delay=0"};
    const std::string destination = c.destination;
    // The pipe case leaves --output out, which sends the samples to the launcher's standard
    // output, where out_lines() collects them.
    if (destination != "pipe")
      args.insert(args.end(), {"--output", destination == "file" ? file.string() : destination});
    args.push_back(w.sad_path().string());
    auto run = chainrun(with_naming(args));
    ASSERT_EQ(run->wait_exit(60s), 0)
        << destination << ": " << ::testing::PrintToString(run->err_lines());
    // Built for /dev/null as well, though nothing can be read back from there: its size still
    // gives the sample count the closing line must report, 3 x 40480 = 121440 for three frames.
    const auto expected = frame_lines(2047, -2047, 8, 1, c.frames);
    if (destination == "file") {
      EXPECT_EQ(file_lines(file), expected) << destination;
    } else if (destination == "pipe") {
      EXPECT_EQ(run->out_lines(), expected) << destination;
    }
    const auto errors = run->err_lines();
    EXPECT_NE(errors.back().find("chainrun: " + std::to_string(c.frames) + " frames, " +
                                 std::to_string(expected.size()) + " samples"),
              std::string::npos)
        << destination << ": " << errors.back();
    // The whole line has to match, including the instance name in front that tells which component
    // the trace came from.
    const bool traced = std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
      return line == w.name("symdump") + ": symdump: ProcessData() invoked";
    });
    // Holds in both directions: level 3 must show the trace and level 0 must not. Together with
    // the exact comparison of the samples above, this shows that traces do not end up among them.
    EXPECT_EQ(traced, c.debug_level > 2)
        << destination << ": the printer's trace on standard error";
    expect_nothing_left(w);
  }
}

// What the launcher lets into a printer: exactly the wanted packets, and it
// waits for a line of each of their samples.
TEST(SampleOutput, AdmitsTheWantedPacketsAndWaitsForTheirLines) {
  chainrun::SampleWriter null(fs::path("/dev/null"));
  // The arguments are the writer, a limit of 2 packets and the 5 samples to keep for the plot. The
  // limit and the kept samples are independent: a packet is admitted in full even when just a part
  // of it is kept.
  chainrun::SampleOutput output(null, 2, 5);
  EXPECT_TRUE(output.discards());
  // The long packet has more samples than 16 bits can count, so a count narrowed to 16 bits would
  // show up as 4464 instead of 70000.
  const std::vector<std::int16_t> three = {5, -7, 300}, long_packet(70000, 9);
  EXPECT_TRUE(output.admit(three));
  EXPECT_FALSE(output.limit_reached());
  EXPECT_TRUE(output.admit(long_packet));
  EXPECT_TRUE(output.limit_reached());
  // A refused packet must leave no trace: the packet and sample counts checked next are still
  // those of the two admitted ones.
  EXPECT_FALSE(output.admit(three)) << "beyond the frame limit";
  EXPECT_EQ(output.packets_started(), 2u);
  EXPECT_EQ(output.samples(), 3u + 70000u);
  // Five samples are kept in order of arrival: all three of the first packet, then the first two
  // of the long one.
  EXPECT_EQ(output.kept_samples(), (std::vector<std::int16_t>{5, -7, 300, 9, 9}));
  const auto kept = output.kept_packets();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].samples == 3 && kept[0].whole);
  EXPECT_TRUE(kept[1].samples == 2 && !kept[1].whole) << "kept only up to the plot's samples";

  // A wait of 0 ms just asks for the present state. Both packets are admitted but none of their
  // 70003 lines has been written, so the answer is no.
  EXPECT_FALSE(output.wait_until_written(0ms));
  // The second argument is the number of sample lines in the text. Three lines complete the first
  // packet, so whole_packets() goes to 1 while the second packet stays open.
  EXPECT_TRUE(output.write("Symbol 0: 5\nSymbol 1: -7\nSymbol 2: 300\n", 3));
  EXPECT_EQ(output.whole_packets(), 1u);
  EXPECT_FALSE(output.wait_until_written(0ms)) << "the long packet's lines are still to come";
  // Ten characters passed as 70000 lines: progress is taken from the count given, not from the
  // text. That brings the total to 3 + 70000, which completes the second packet.
  EXPECT_TRUE(output.write(std::string(10, 'x'), 70000));
  EXPECT_TRUE(output.wait_until_written(0ms));
  EXPECT_EQ(output.whole_packets(), 2u);
  EXPECT_TRUE(output.close());

  // Writing to the Linux device /dev/full fails with "no space left on device", which gives a
  // failing destination without filling a disk.
  chainrun::SampleWriter full(fs::path("/dev/full"));
  // A packet limit of 0 does not mean that nothing is admitted: the packet offered below is
  // accepted.
  chainrun::SampleOutput refused(full, 0, 0);
  EXPECT_FALSE(refused.discards());
  EXPECT_TRUE(refused.admit(three));
  // The result is not checked here, because the failure has to be reported by close() at the
  // latest. One line of the packet's three is handed over, so exactly one sample counts as not
  // written.
  refused.write("Symbol 0: 5\n", 1);
  EXPECT_FALSE(refused.close());
  EXPECT_NE(refused.failure().find("cannot write /dev/full"), std::string::npos)
      << refused.failure();
  EXPECT_EQ(refused.samples_not_written(), 1u);
  EXPECT_EQ(refused.whole_packets(), 0u);
  // With a failed destination the limit can no longer be reached in any useful way. Without this
  // early end, a launcher waiting for its frames would sit there until its time ran out.
  EXPECT_TRUE(refused.wait_for_limit(0ms)) << "a failed destination ends the wait at once";
}

// Damages one place in a profile for each case and expects a refusal that points at it: exit
// status 1, a single error line with file, line number and reason, and no component started.
TEST_F(ChainrunTest, BrokenProfilesAreRefusedBeforeLaunch) {
  // The text "from" in the file is replaced by "to", so "from" has to match the shipped profile
  // character for character. The complaint is a part of the expected message, not all of it.
  struct Case {
    const char* name;
    const char* file;  // inside the waveform directory
    const char* from;
    const char* to;
    const char* complaint;
  };
  // Between them the cases touch the SAD, the SPD and the PRF files, since the launcher reads all
  // three kinds before starting anything. 40000 is a number but lies above 32767, the largest
  // 16-bit signed value, while 2047.5 lies in range but is not an integer; both get the same
  // complaint. /bin/sh exists on the system, so it is refused for being a path and not for being
  // absent.
  const std::vector<Case> cases = {
      {"unknown port", "bitchain.sad.xml", "<usesidentifier>dataOut<", "<usesidentifier>dataOutt<",
       "unknown uses port \"dataOutt\""},
      {"provides port used as uses", "bitchain.sad.xml", "<usesidentifier>samplesOut<",
       "<usesidentifier>dataIn<", "unknown uses port \"dataIn\""},
      {"unknown property id", "bitchain.sad.xml",
       "refid=\"DCE:3f6def6c-1395-11de-93ca-000c29aafdf2\"",
       "refid=\"DCE:3f6def6c-1395-11de-93ca-000c29aafdf3\"", "unknown property id"},
      {"value beyond 16 bits", "bitchain.sad.xml", "value=\"100\"", "value=\"40000\"",
       "not a 16-bit integer"},
      {"value not a number", "bitchain.sad.xml", "value=\"2047\"", "value=\"max\"",
       "not a 16-bit integer"},
      {"missing package file", "bitchain.sad.xml", "bitfeed/bitfeed.spd.xml",
       "bitfeed/gone.spd.xml", "file not found"},
      {"missing properties file", "symdump/symdump.spd.xml", "symdump.prf.xml", "symdump.prf.xmll",
       "file not found"},
      {"malformed XML", "wavemold/wavemold.prf.xml", "</properties>", "", "malformed XML"},
      {"default that is not a short", "wavemold/wavemold.prf.xml", "<value>2047</value>",
       "<value>2047.5</value>", "not a 16-bit integer"},
      {"executable given as a path", "bitfeed/bitfeed.spd.xml", "<localfile name=\"bitfeed\"/>",
       "<localfile name=\"/bin/sh\"/>", "must be a program name"},
  };
  for (const auto& c : cases) {
    Waveform w;
    // The edit returns the line it changed, and the error message must name that same line.
    const int line = w.edit(c.file, c.from, c.to);
    auto run = chainrun(with_naming({"--frames", "1", w.sad_path().string()}));
    ASSERT_EQ(run->wait_exit(30s), 1) << c.name;
    const auto errors = run->err_lines();
    // Exactly one line: a broken profile must not set off a series of follow-up errors. The size
    // is asserted because errors[0] is read below.
    ASSERT_EQ(errors.size(), 1u) << c.name << ": " << ::testing::PrintToString(errors);
    const std::string where = (w.dir() / c.file).string() + ":";
    EXPECT_NE(errors[0].find(where), std::string::npos) << c.name << ": " << errors[0];
    // A missing closing tag is noticed where the parser gives up, not where the tag was removed,
    // so this case is checked for the file but not for the line.
    if (std::string(c.name) != "malformed XML") {
      EXPECT_NE(errors[0].find(where + std::to_string(line) + ":"), std::string::npos)
          << c.name << ": " << errors[0];
    }
    EXPECT_NE(errors[0].find(c.complaint), std::string::npos) << c.name << ": " << errors[0];
    // Counted after the launcher has ended, by the suffix of this waveform's names, so that chains
    // of other tests do not matter.
    EXPECT_EQ(processes_with(w.suffix()), 0) << c.name << ": nothing is launched";
  }
}

// Values and names given with --set are checked before the run starts, and the message repeats the
// setting as the user typed it, followed by the reason.
TEST_F(ChainrunTest, BadSettingsAreRefused) {
  // One waveform serves all the settings, since no refused run changes its files.
  Waveform w;
  const std::string shaper = w.name("wavemold");
  // Each refused for the reason it names, and only for that one.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {shaper + ".max=99999", "the value is not a 16-bit integer"},
      {shaper + ".nope=1", shaper + " has no property nope"},
      {"nobody.max=1", "no component nobody"},
      {shaper + ".interpol_fac=1025", "interpol_fac must lie in 0..1024"},
      {shaper + ".interpol_fac=-1", "interpol_fac must lie in 0..1024"},
      {"max=1", "expected INSTANCE.PROPERTY=VALUE"},
  };
  for (const auto& [setting, reason] : settings) {
    // Without --frames a run has no frame limit, so a setting accepted by mistake would keep going
    // and show up as a time-out here.
    auto run = chainrun(with_naming({"--set", setting, w.sad_path().string()}));
    EXPECT_EQ(run->wait_exit(30s), 1) << setting;
    // A second line would mean that one bad setting was reported for two reasons. 1025 and -1 fit
    // into 16 bits and lie just outside 0..1024, so the range is the one thing wrong with them.
    ASSERT_EQ(run->err_lines().size(), 1u) << setting;
    EXPECT_NE(run->err_lines()[0].find("--set " + setting + ": " + reason), std::string::npos)
        << run->err_lines()[0];
  }
}

// Replaces the feed with a program that starts but does not register its name. The launcher must
// give up after the bind time-out and clear away what it had already started.
TEST_F(ChainrunTest, ComponentThatNeverBindsTimesOutCleanly) {
  Waveform w;
  // The copy maps the component bitfeed to the program neverbind. It is declared before the child
  // process so that it is destroyed after it, and the files the launcher runs from stay in place
  // as long as the process object exists.
  const LauncherCopy launcher(std::map<std::string, std::string>{{"bitfeed", "neverbind"}});
  auto run = std::make_unique<ChildProcess>(
      launcher.chainrun().string(),
      with_naming({"--bind-timeout", "1000", "--frames", "1", w.sad_path().string()}));
  // The 60 s are far beyond the 1000 ms bind time-out, so a launcher that ignores --bind-timeout
  // has time to fail with its own message.
  ASSERT_EQ(run->wait_exit(60s), 1);
  const auto errors = run->err_lines();
  ASSERT_FALSE(errors.empty());
  // The line must name the instance that is missing and the time-out given on the command line.
  // Other messages may come before it, so the last line is the one examined.
  EXPECT_NE(
      errors.back().find(w.name("bitfeed") + ": not bound in the naming service within 1000 ms"),
      std::string::npos)
      << ::testing::PrintToString(errors);
  expect_nothing_left(w);
}

// Stops a run that has no frame limit. SIGTERM counts as a normal end: exit status 0, components
// and bindings gone, and the output cut at a frame boundary.
TEST_F(ChainrunTest, SigtermMidRunLeavesNoProcessAndNoBinding) {
  Waveform w;
  const fs::path output = w.dir() / "samples.txt";
  auto run = chainrun(with_naming({"--output", output.string(), w.sad_path().string()}));
  // The signal must arrive during the run, not while the chain is starting, so the test first
  // waits for the feed to be bound. The Resource_var takes over the returned reference and
  // releases it.
  ASSERT_FALSE(
      CORBA::is_nil(CF::Resource_var(wait_for_resource(naming().corbaloc(), w.name("bitfeed")))));
  // Leaves time for at least one frame to be written: the output is asserted to be non-empty
  // below, and an empty file would pass the whole-frame check, since 0 % 40480 is 0.
  std::this_thread::sleep_for(500ms);
  run->kill_now(SIGTERM);
  EXPECT_EQ(run->wait_exit(30s), 0) << ::testing::PrintToString(run->err_lines());
  expect_nothing_left(w);
  const auto lines = file_lines(output);
  ASSERT_FALSE(lines.empty());
  // One frame is 5060 bits x 8 samples = 40480 lines, so a remainder would mean that a frame was
  // cut off in the middle.
  EXPECT_EQ(lines.size() % 40480, 0u) << "only whole frames";
}

// SIGKILL cannot be caught, so the launcher has no chance to clean up and the components have to
// end without its help. Processes alone are checked here, not bindings.
TEST_F(ChainrunTest, KilledLauncherTakesItsComponentsAlong) {
  Waveform w;
  auto run = chainrun({w.sad_path().string(), "--output", (w.dir() / "samples.txt").string()});
  // Polls for up to 10 s (200 x 50 ms) until symdump, wavemold and bitfeed are all running.
  // Killing the launcher earlier would leave components unstarted and prove less.
  for (int i = 0; i < 200 && processes_with(w.suffix()) < 3; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(processes_with(w.suffix()), 3);
  run->kill_now(SIGKILL);
  // The result does not matter, as a killed process has no normal exit. The wait makes sure that
  // the launcher is gone before the components are watched.
  run->wait_exit(10s);
  // The components do not vanish at the same instant as the launcher, so they get up to 5 s (100 x
  // 50 ms).
  for (int i = 0; i < 100 && processes_with(w.suffix()) > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(processes_with(w.suffix()), 0);
}

// With --attach the launcher connects components that are already running. It must put the chain
// to work, then undo its own connections while leaving the processes and their property values as
// it found them.
TEST_F(ChainrunTest, AttachDrivesAChainStartedByHandAndLeavesItsSettings) {
  Waveform w;
  ChainByHand chain = start_by_hand(w, {"symdump", "wavemold", "bitfeed"});
  // Set by hand and named by neither the SAD nor --set: attaching keeps them.
  chain.resources["wavemold"]->configure(
      properties({short_property(kInterpolFac, 3), short_property(kSign, -1)}));
  const fs::path output = w.dir() / "samples.txt";
  // Twice: a connection or tap the first run left behind would make the
  // second one's connect fail with OccupiedPort.
  for (const int attached : {1, 2}) {
    // No --set is given, so the values set by hand are what must shape the samples.
    auto run = chainrun(with_naming(
        {"--attach", "--frames", "1", "--output", output.string(), w.sad_path().string()}));
    ASSERT_EQ(run->wait_exit(60s), 0) << ::testing::PrintToString(run->err_lines());
    // Both runs write to the same path and each must leave a single frame there, so the second has
    // to replace the first's samples and not add to them. At interpol_fac 3 a frame has 5060 x 3 =
    // 15180 lines, with the polarity reversed.
    EXPECT_EQ(file_lines(output), frame_lines(2047, -2047, 3, -1)) << "run " << attached;
    CF::Properties settings;
    // In the SCA an empty property list asks a component for all of its properties, so the list
    // need not be filled before the query.
    chain.resources["wavemold"]->query(settings);
    EXPECT_EQ(short_value(settings, kInterpolFac), 3);
    EXPECT_EQ(short_value(settings, kSign), -1);
    const auto errors = run->err_lines();
    ASSERT_EQ(errors.size(), 1u) << "run " << attached
                                 << ", only the closing line: " << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("chainrun: 1 frame,"), std::string::npos) << errors[0];
  }
  // A wait of 0 ms returns false for a process that has not ended, so this checks for life without
  // delaying the test.
  for (auto& [component, process] : chain.processes)
    EXPECT_FALSE(process->wait_exit(0ms)) << component << ": attached components keep running";
  // The launcher leaves attached components alone, so the test has to end the ones it started
  // itself.
  release_by_hand(chain);
}

// The name in the naming service alone is not enough for attaching: the component behind it must
// also report the identifier given in the SAD.
TEST_F(ChainrunTest, AttachRefusesAComponentWithAnotherIdentifier) {
  Waveform w;
  // The last argument replaces the identifier that bitfeed is started with. Its name is still the
  // expected one, so a lookup by name succeeds and the identifier is the one thing that differs.
  ChainByHand chain =
      start_by_hand(w, {"symdump", "wavemold", "bitfeed"}, {{"bitfeed", "DCE:wrong-id"}});
  auto run = chainrun(with_naming({"--attach", "--frames", "1", "--output",
                                   (w.dir() / "samples.txt").string(), w.sad_path().string()}));
  ASSERT_EQ(run->wait_exit(60s), 1);
  const auto errors = run->err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // The message has to give the instance, the identifier found and the identifier wanted, so that
  // a user can tell which of the two to correct.
  for (const std::string& part : {w.name("bitfeed"), std::string("DCE:wrong-id"), w.id("bitfeed")})
    EXPECT_NE(errors[0].find(part), std::string::npos) << errors[0];
  EXPECT_TRUE(file_lines(w.dir() / "samples.txt").empty()) << "nothing was started";
  // The printer has printed one line at its start and no sample since, which shows that the chain
  // was refused as a whole and not after a part of it had begun to run.
  EXPECT_EQ(chain.processes["symdump"]->out_line_count(), 1u) << "only its identifier line";
  release_by_hand(chain);
}

// Before launching, a usage name held by someone else's live component is
// refused: nothing is launched, configured or unbound, and the holder runs on.
TEST_F(ChainrunTest, SecondChainOnTheSameNamesIsRefusedAndTheFirstRunsUntouched) {
  Waveform w;
  const fs::path first_output = w.dir() / "first.txt";
  // Twenty frames keep the first run busy while the second one starts and is refused; the checks
  // on its bindings and processes below need it to be still running.
  auto first = chainrun(
      with_naming({"--frames", "20", "--output", first_output.string(), w.sad_path().string()}));
  std::map<std::string, CF::Resource_var> held;
  for (const char* component : {"symdump", "wavemold", "bitfeed"}) {
    // All three names must be bound before the second launcher starts, or it could find a name
    // free. The references are kept so that each binding can be compared with the object it first
    // led to.
    held[component] = wait_for_resource(naming().corbaloc(), w.name(component));
    ASSERT_FALSE(CORBA::is_nil(held[component])) << component;
  }

  auto second = chainrun(with_naming(
      {"--frames", "1", "--output", (w.dir() / "second.txt").string(), w.sad_path().string()}));
  ASSERT_EQ(second->wait_exit(60s), 1);
  const auto errors = second->err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // All three conflicts go into one message instead of stopping at the first. Comparing the
  // objects, and not just the names, would reveal a binding that the second run had replaced with
  // its own.
  for (const char* component : {"symdump", "wavemold", "bitfeed"}) {
    EXPECT_NE(errors[0].find(w.name(component)), std::string::npos) << errors[0];
    EXPECT_TRUE(bound_to(w.name(component), held[component])) << component << " still the first's";
  }
  EXPECT_NE(errors[0].find("--attach"), std::string::npos) << errors[0];
  EXPECT_EQ(processes_with(w.suffix()), 3) << "the second run launched nothing";

  // Proves that the first run was not disturbed: all of its 20 x 40480 = 809600 lines are there
  // and unaltered.
  ASSERT_EQ(first->wait_exit(60s), 0) << ::testing::PrintToString(first->err_lines());
  EXPECT_EQ(file_lines(first_output), frame_lines(2047, -2047, 8, 1, 20));
  expect_nothing_left(w);
}

// A single occupied name is enough to refuse the whole launch. The holder keeps a property value
// that differs from the default, which would betray a launcher that configured it before refusing.
TEST_F(ChainrunTest, NameHeldByAHandStartedShaperIsRefusedAndItsSettingsKept) {
  Waveform w;
  ChainByHand chain = start_by_hand(w, {"wavemold"});
  chain.resources["wavemold"]->configure(properties({short_property(kInterpolFac, 3)}));
  auto run = chainrun(with_naming(
      {"--frames", "1", "--output", (w.dir() / "samples.txt").string(), w.sad_path().string()}));
  ASSERT_EQ(run->wait_exit(60s), 1);
  const auto errors = run->err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // The text in brackets tells that the name leads to an object that answers, and not to a stale
  // binding.
  EXPECT_NE(errors[0].find(w.name("wavemold") + " (a live object at"), std::string::npos)
      << errors[0];
  EXPECT_EQ(errors[0].find(w.name("bitfeed")), std::string::npos) << "its name is free";
  CF::Properties settings;
  chain.resources["wavemold"]->query(settings);
  EXPECT_EQ(short_value(settings, kInterpolFac), 3);
  EXPECT_TRUE(bound_to(w.name("wavemold"), chain.resources["wavemold"]));
  // The one process is the wavemold started by hand. The names of the other two components are
  // free, yet neither has been started.
  EXPECT_EQ(processes_with(w.suffix()), 1) << "nothing launched beside it";
  release_by_hand(chain);
}

// A second printer on the shaper's output: each printer's lines go to a file
// of their own, and --frames counts for every printer.
TEST_F(ChainrunTest, TwoPrintersWriteTheirOwnOutputs) {
  // Both ways of getting a chain are tried, as the printers are started by the launcher in the
  // first and by the test in the second.
  for (const bool attach : {false, true}) {
    Waveform w;
    // Ends in the waveform's suffix, by which the process counts find what belongs to this
    // waveform.
    const std::string second = "symdump2-" + w.suffix();
    // Replacing the closing tag with new text followed by the same tag appends a placement. The
    // raw string is interrupted to insert the usage name. The instance id ending in 3a14 appears
    // again in the connection and in the start by hand, and the three must agree.
    w.edit("bitchain.sad.xml", "</partitioning>", R"(<componentplacement>
      <componentfileref refid="symdump_spd"/>
      <componentinstantiation id="DCE:5e0c2a71-8b3d-4f69-b2a4-0c7d9e1f3a14" startorder="0">
        <usagename>)" + second + R"(</usagename>
      </componentinstantiation>
    </componentplacement>
  </partitioning>)");
    // The uses side names the instance ending in 3a12 and its port samplesOut, which now feeds two
    // printers, so each sample is expected in both outputs.
    w.edit("bitchain.sad.xml", "</connections>", R"(<connectinterface id="wavemold1_to_symdump2">
      <usesport>
        <usesidentifier>samplesOut</usesidentifier>
        <componentinstantiationref refid="DCE:5e0c2a71-8b3d-4f69-b2a4-0c7d9e1f3a12"/>
      </usesport>
      <providesport>
        <providesidentifier>in</providesidentifier>
        <componentinstantiationref refid="DCE:5e0c2a71-8b3d-4f69-b2a4-0c7d9e1f3a14"/>
      </providesport>
    </connectinterface>
  </connections>)");
    // Declared outside the if, because the components started by hand must outlive the launcher's
    // run and be released after the checks.
    ChainByHand chain;
    std::unique_ptr<ChildProcess> second_by_hand;
    if (attach) {
      chain = start_by_hand(w, {"symdump", "wavemold", "bitfeed"});
      // The first argument must be the id written into the SAD above, since attaching refuses a
      // component that reports another identifier.
      second_by_hand = start("symdump", {"DCE:5e0c2a71-8b3d-4f69-b2a4-0c7d9e1f3a14", second});
      ASSERT_FALSE(CORBA::is_nil(CF::Resource_var(wait_for_resource(naming().corbaloc(), second))));
    }
    std::vector<std::string> args = {"--frames", "2", "--output", (w.dir() / "s.txt").string(),
                                     w.sad_path().string()};
    if (attach) args.insert(args.begin(), "--attach");
    auto run = chainrun(with_naming(args));
    ASSERT_EQ(run->wait_exit(60s), 0) << ::testing::PrintToString(run->err_lines());
    const auto expected = frame_lines(2047, -2047, 8, 1, 2);
    // The first printer writes to the file named by --output, and the added one to that name
    // followed by a dot and its instance name. Each file holds the full two frames, so neither
    // printer takes samples from the other.
    EXPECT_EQ(file_lines(w.dir() / "s.txt"), expected) << "attach " << attach;
    EXPECT_EQ(file_lines(w.dir() / ("s.txt." + second)), expected) << "attach " << attach;
    // Frames are counted for each printer but samples for all of them together: 2 printers x 2
    // frames x 40480 = 161920.
    EXPECT_NE(run->err_lines().back().find("2 frames, 161920 samples written to " +
                                           (w.dir() / "s.txt").string() + ", " +
                                           (w.dir() / ("s.txt." + second)).string()),
              std::string::npos)
        << run->err_lines().back();
    if (attach) {
      release_by_hand(chain);
      // The second printer is not part of the chain object, so release_by_hand does not end it.
      // The call to releaseObject does, and the process must then exit with status 0.
      CF::Resource_var(wait_for_resource(naming().corbaloc(), second))->releaseObject();
      EXPECT_EQ(second_by_hand->wait_exit(10s), 0);
    } else {
      expect_nothing_left(w);
    }
  }
  // The second half uses a fresh waveform with two printers and no --output. Their lines would mix
  // on standard output, so the launcher refuses. No connection is added for the new printer: being
  // placed is enough to count.
  Waveform w;
  w.edit("bitchain.sad.xml", "</partitioning>", R"(<componentplacement>
      <componentfileref refid="symdump_spd"/>
      <componentinstantiation id="DCE:5e0c2a71-8b3d-4f69-b2a4-0c7d9e1f3a14">
        <usagename>symdump2-)" + w.suffix() + R"(</usagename>
      </componentinstantiation>
    </componentplacement>
  </partitioning>)");
  auto without_output = chainrun(with_naming({"--frames", "1", w.sad_path().string()}));
  ASSERT_EQ(without_output->wait_exit(30s), 1);
  ASSERT_EQ(without_output->err_lines().size(), 1u);
  EXPECT_NE(without_output->err_lines()[0].find("2 printers: give --output FILE"),
            std::string::npos)
      << without_output->err_lines()[0];
  EXPECT_EQ(processes_with(w.suffix()), 0);
}

// Components may run on nodes, separate processes that start programs for the launcher. The
// samples must be the same as in a local run, and at the end the components must be gone while the
// nodes stay.
TEST_F(ChainrunTest, NodesRunTheChainAndLeaveNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> placed;  // component, node 0 or 1
    bool rest_on_node_1;                              // --node-default, else here
  };
  // In the first case bitfeed goes to node 0 by name, and the other two go to node 1 through
  // --node-default. In the second case bitfeed is given no node and there is no default, so the
  // launcher starts it itself and the chain runs across three places.
  const std::vector<Case> cases = {
      {"all on nodes", {{"bitfeed", 0}}, true},
      {"printer on a node, feed here", {{"wavemold", 0}, {"symdump", 1}}, false},
  };
  for (const auto& c : cases) {
    Waveform w;
    // Nodes register in the naming service too, so each gets a name of its own.
    const std::vector<std::string> names = {unique_name("node"), unique_name("node")};
    const NodeProcess nodes[] = {start_node(names[0]), start_node(names[1])};
    const fs::path output = w.dir() / "samples.txt";
    std::vector<std::string> args = {"--frames", "1", "--output", output.string()};
    for (const auto& [component, node] : c.placed)
      args.insert(args.end(), {"--node", w.name(component) + "=" + names[node]});
    if (c.rest_on_node_1) args.insert(args.end(), {"--node-default", names[1]});
    args.push_back(w.sad_path().string());
    auto run = chainrun(with_naming(args));
    ASSERT_EQ(run->wait_exit(60s), 0)
        << c.name << ": " << ::testing::PrintToString(run->err_lines());
    EXPECT_EQ(file_lines(output), frame_lines(2047, -2047, 8)) << c.name;
    expect_nothing_left(w);
    // Components that are released take down their own bindings. A line about a removed binding or
    // a process still running would mean that the launcher had to use force, although the end
    // result looks the same.
    for (const auto& line : run->err_lines()) {
      EXPECT_EQ(line.find("removed the binding"), std::string::npos)
          << c.name << ": released, not killed: " << line;
      EXPECT_EQ(line.find("still running"), std::string::npos) << c.name << ": " << line;
    }
    // The node's own log is the evidence of where a component ran. The run is over, so the line
    // must already be there and a wait of 0 ms is enough.
    for (const auto& [component, node] : c.placed)
      EXPECT_TRUE(nodes[node]->wait_for_err_line("started " + w.name(component), 0ms))
          << c.name << ": " << ::testing::PrintToString(nodes[node]->err_lines());
    EXPECT_TRUE(bound(names[0]) && bound(names[1])) << c.name << ": the nodes stay";
  }
}

// --nodes: each component on a node that fits it, a hostcollocation's on one.
TEST_F(ChainrunTest, NodesChosenByWhatTheyOfferKeepAHostCollocationTogether) {
  Waveform w;
  // The two edits put a hostcollocation around the placements in front of the feed's: the first
  // opens it, the second closes it just before bitfeed. That leaves wavemold and symdump inside.
  // The second search text spans several lines, so it depends on the exact indentation of the SAD.
  w.edit("bitchain.sad.xml", "<componentplacement>",
         "<hostcollocation name=\"shaping\"><componentplacement>");
  w.edit("bitchain.sad.xml",
         "</componentplacement>\n    <componentplacement>\n      <componentfileref "
         "refid=\"bitfeed_spd\"/>",
         "</componentplacement></hostcollocation>\n    <componentplacement>\n      "
         "<componentfileref refid=\"bitfeed_spd\"/>");
  const std::vector<std::string> names = {unique_name("node"), unique_name("node")};
  const NodeProcess nodes[] = {start_node(names[0]), start_node(names[1])};
  const fs::path output = w.dir() / "samples.txt";
  // A name that is not bound, put between two working nodes. With other nodes to choose from it is
  // passed over with a message; when it is the sole candidate, the run is refused.
  const std::string absent = unique_name("absent");
  auto run = chainrun(with_naming({"--nodes", names[0] + "," + absent + "," + names[1],
                                   "--frames", "1", "--output", output.string(),
                                   w.sad_path().string()}));
  ASSERT_EQ(run->wait_exit(60s), 0) << ::testing::PrintToString(run->err_lines());
  EXPECT_EQ(file_lines(output), frame_lines(2047, -2047, 8));
  // Finds where a component ran by looking into both nodes' logs. The space after the instance
  // name keeps a longer name with the same beginning from matching.
  const auto ran_on = [&](const std::string& component) {
    for (std::size_t i = 0; i < 2; ++i)
      if (nodes[i]->wait_for_err_line("started " + w.name(component) + " ", 0ms)) return names[i];
    return std::string("no node");
  };
  EXPECT_EQ(ran_on("wavemold"), ran_on("symdump")) << "the hostcollocation stays together";
  EXPECT_NE(ran_on("bitfeed"), "no node");
  // With the collocated pair on one node the programs number 2 and 0, so the feed belongs on the
  // other node.
  EXPECT_NE(ran_on("bitfeed"), ran_on("wavemold")) << "the least loaded node takes the feed";
  const auto errors = run->err_lines();
  // Links the launcher's account with the node's: the node it says it chose must be the one whose
  // log shows the start. rfind with position 0 looks at the beginning of the line alone, so it
  // serves as a prefix test.
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
    return line.rfind("chainrun: placed " + w.name("symdump") + " on " + ran_on("symdump"), 0) == 0;
  })) << ::testing::PrintToString(errors);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
    return line.rfind("chainrun: passed over node " + absent + " is not bound", 0) == 0;
  })) << ::testing::PrintToString(errors);
  expect_nothing_left(w);
}

// Goes through the ways a placement can fail: missing, wrong, locked or full nodes, unknown
// instances, malformed lists and options that exclude each other. Each must end with exit status
// 1, a message that fits, and nothing left behind.
TEST_F(ChainrunTest, NodePlacementProblemsAreOneClearLine) {
  Waveform w;
  const std::string node = unique_name("node");
  auto running = start_node(node);
  // An object that is bound in the naming service but is not a node, for the case where a name
  // resolves and the object has the wrong type.
  Launched bystander = launch("hostprobe");
  const std::string locked_node = unique_name("node");
  auto locked = start_node(locked_node);
  // The node is looked up and narrowed to ExecutableDevice so that its state can be set. The
  // narrow gives nil for another type of object, hence the check before the first call.
  CF::ExecutableDevice_var locked_device = CF::ExecutableDevice::_narrow(
      CORBA::Object_var(resolve_name(naming().corbaloc(), locked_node)));
  ASSERT_FALSE(CORBA::is_nil(locked_device));
  // Sets the administrative state through the device's own interface. The node keeps running and
  // stays bound, so it is the state that must rule it out.
  locked_device->adminState(CF::Device::LOCKED);
  const std::string small_node = unique_name("node");
  // Room for a single program: another component takes the place, and wavemold then finds "1 of 1"
  // in use. This covers a node that is suitable in kind but full.
  auto small = start_node(small_node, {}, {"--max-programs", "1"});
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // The cases carry --naming themselves instead of using with_naming, because two of them test
  // that it is required.
  const std::string naming_ref = naming().corbaloc();
  const std::vector<Case> cases = {
      {{"--naming", naming_ref, "--node-default", unique_name("absent")},
       "is not bound in the naming service"},
      {{"--naming", naming_ref, "--node-default", bystander.name},
       "is not a IDL:CF/ExecutableDevice:1.0"},
      {{"--naming", naming_ref, "--node-default", locked_node}, "is locked"},
      {{"--naming", naming_ref, "--node", "nobody=" + node}, "the waveform has no instance nobody"},
      {{"--naming", naming_ref, "--node", w.name("wavemold")}, "expected INSTANCE=NODE_NAME"},
      {{"--node-default", node}, "--node needs --naming"},
      {{"--naming", naming_ref, "--attach", "--node-default", node}, "not with --attach"},
      {{"--naming", naming_ref, "--nodes", small_node},
       "cannot place " + w.name("wavemold") + " (wavemold needs x86_64 Linux or x86 Linux): " +
           small_node + ": no room (runs 1 of 1 programs)"},
      {{"--naming", naming_ref, "--nodes", unique_name("absent")},
       "is not bound in the naming service"},
      {{"--naming", naming_ref, "--nodes", node + ",," + small_node},
       "expected NODE_NAME,NODE_NAME,... or all"},
      {{"--naming", naming_ref, "--nodes", node, "--node-default", node}, "give one"},
      {{"--nodes", node}, "--node needs --naming"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--frames", "1", w.sad_path().string()});
    auto run = chainrun(args);
    EXPECT_EQ(run->wait_exit(30s), 1) << c.complaint;
    const auto errors = run->err_lines();
    ASSERT_FALSE(errors.empty()) << c.complaint;
    // Taken from the last line, since a run may print other messages before the one that ends it.
    // The whole list is shown on failure.
    EXPECT_NE(errors.back().find(c.complaint), std::string::npos)
        << c.complaint << ": " << ::testing::PrintToString(errors);
    expect_nothing_left(w);
  }
  // The nodes belong to whoever started them, so after all these refusals they must still be
  // there.
  EXPECT_FALSE(running->wait_exit(0ms)) << "a refused run leaves the nodes running";
  EXPECT_EQ(release(bystander), 0);
}

// The file's extension selects the plot format. The beginning of each file is checked against the
// format's signature, so a file of one kind under the name of the other would be noticed.
TEST_F(ChainrunTest, PlotFilesAreWellFormed) {
  // The hex escape ends before the P, which is not a hex digit, so the byte and the letters stay
  // separate.
  const std::vector<std::pair<std::string, std::string>> formats = {{"svg", "<?xml"},
                                                                    {"png", "\x89PNG\r\n"}};
  for (const auto& [extension, signature] : formats) {
    Waveform w;
    const fs::path plot = w.dir() / ("chain." + extension);
    auto run = chainrun(with_naming({"--frames", "1", "--output", (w.dir() / "s.txt").string(),
                                     "--plot", plot.string(), w.sad_path().string()}));
    ASSERT_EQ(run->wait_exit(60s), 0) << ::testing::PrintToString(run->err_lines());
    const std::string content = read_file(plot);
    EXPECT_EQ(content.substr(0, signature.size()), signature) << extension;
    // The closing tag comes last in an SVG, so finding it shows that the plot was written to the
    // end and not cut off.
    if (extension == "svg") {
      EXPECT_NE(content.find("</svg>"), std::string::npos);
    }
  }
  Waveform w;
  // An extension that stands for neither format is refused. No frame limit is given, so the
  // refusal has to come without waiting for a run to finish.
  auto refused =
      chainrun(with_naming({"--plot", (w.dir() / "chain.jpg").string(), w.sad_path().string()}));
  EXPECT_EQ(refused->wait_exit(30s), 1);
}

// What the plot says of the packets it got, for the packets the chain sends.
TEST_F(ChainrunTest, PlotTellsWhatArrived) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;  // COMPONENT.PROPERTY=VALUE
    std::vector<std::string> expected;  // texts in the SVG
  };
  // The texts depend on the packets that arrived. A bit frame gets preamble and tail marks and an
  // eye diagram; its opening of 4068 stays just below 4094, the distance between the levels 2047
  // and -2047. A zero packet has 68 bits, so at 4 samples per bit it holds 272 samples and is
  // drawn whole.
  const std::vector<Case> cases = {
      {"bit frames at the default",
       {},
       {"1 bit frame at 8 samples per bit", "the end of the first bit frame, 8 samples per bit",
        "preamble (ones)", "tail (68 bits)", "Eye diagram", "eye opening 4068 at 0.250 bit",
        "Power spectrum", "peak 0.500 cycles per bit"}},
      {"bit frames at 16", {"wavemold.interpol_fac=16"}, {"1 bit frame at 16 samples per bit"}},
      {"zero packets",
       {"bitfeed.type_of_output=1", "wavemold.interpol_fac=4"},
       {"1 zero packet at 4 samples per bit", "the first 68 bits of the first packet",
        "peak 1.000 cycles per bit"}},
  };
  for (const auto& c : cases) {
    Waveform w;
    const fs::path plot = w.dir() / "chain.svg";
    std::vector<std::string> args = {
        "--frames", "1", "--output", (w.dir() / "s.txt").string(), "--plot", plot.string()};
    // Split at the first dot, so that the instance name of this waveform can take the place of the
    // plain component name.
    for (const auto& setting : c.settings) {
      const auto dot = setting.find('.');
      args.insert(args.end(), {"--set", w.name(setting.substr(0, dot)) + setting.substr(dot)});
    }
    args.push_back(w.sad_path().string());
    auto run = chainrun(with_naming(args));
    ASSERT_EQ(run->wait_exit(60s), 0) << c.name << ::testing::PrintToString(run->err_lines());
    const std::string content = read_file(plot);
    for (const auto& text : c.expected)
      EXPECT_NE(content.find(text), std::string::npos) << c.name << ": no \"" << text << "\"";
    // gnuplot names a plot with a legend entry by its title, others gnuplot_plot_N.
    for (std::size_t at = 0; (at = content.find("<title>", at)) != std::string::npos; ++at) {
      // The tag "<title>" is 7 characters long, so the text begins at at + 7 and runs to the next
      // "<". With the tag at 100 and the next "<" at 114, the 7 characters from 107 are taken,
      // such as "Gnuplot".
      const std::string name = content.substr(at + 7, content.find('<', at + 7) - at - 7);
      // A title other than these would be a legend entry, so this check keeps legends out of the
      // plot.
      EXPECT_TRUE(name == "Gnuplot" || name.starts_with("gnuplot_plot")) << c.name << ": " << name;
    }
  }
}

// Runs the same plot with and without --plot-waterfall. The other panels must be there either way,
// and the option is refused when there is no plot to draw in.
TEST_F(ChainrunTest, PlotDrawsTheWaterfallOnlyOnRequest) {
  // The number follows from one frame: 40480 samples hold 79 full blocks of 512, which is 40448
  // samples, with 32 left over. A change of the frame length or of interpol_fac changes this text.
  const std::string panel = "Waterfall: 79 spectra of 512 samples each, in time order";
  for (const bool asked : {false, true}) {
    Waveform w;
    const fs::path plot = w.dir() / "chain.svg";
    std::vector<std::string> args = {
        "--frames", "1", "--output", (w.dir() / "s.txt").string(), "--plot", plot.string()};
    if (asked) args.push_back("--plot-waterfall");
    args.push_back(w.sad_path().string());
    auto run = chainrun(with_naming(args));
    ASSERT_EQ(run->wait_exit(60s), 0) << ::testing::PrintToString(run->err_lines());
    const std::string content = read_file(plot);
    EXPECT_EQ(content.find(panel) != std::string::npos, asked) << "asked: " << asked;
    // The first and the last position differ when the label occurs at least twice. Without the
    // waterfall it labels the spectrum's axis alone and both searches find the same place.
    EXPECT_EQ(content.find("level (dBFS)") != content.rfind("level (dBFS)"), asked)
        << "the colour scale's label besides the spectrum's axis";
    EXPECT_NE(content.find("Power spectrum"), std::string::npos);
  }
  Waveform w;
  auto refused = chainrun(with_naming({"--plot-waterfall", "--frames", "1", "--output",
                                       (w.dir() / "s.txt").string(), w.sad_path().string()}));
  EXPECT_EQ(refused->wait_exit(30s), 1);
  EXPECT_NE(refused->err_lines().back().find("--plot-waterfall draws a panel of --plot"),
            std::string::npos);
}

// A packet carries no type, so the plot works it out from the length: a multiple of 5060 is a bit
// frame, a multiple of 68 a zero packet, and the factor is the samples per bit. The configured
// value serves for lengths that fit neither.
TEST(Plot, PacketsAreToldByTheirLength) {
  using plot::PacketKind;
  // The samples are all zero because the length alone decides, here the number of bits times the
  // samples per bit.
  const auto samples = [](std::size_t bits, int per_bit) {
    return plot::SamplePacket(bits * static_cast<std::size_t>(per_bit), 0);
  };
  struct Case {
    const char* name;
    std::vector<plot::SamplePacket> packets;
    // The bit period set for the run, which may differ from the one the packets show. The next two
    // fields are the period and the number of packets that the plot is expected to use.
    int configured;
    int drawn_per_bit;
    std::size_t drawn;
    bool signal_is_frame;
    const char* summary;
  };
  // Packets drawn together share one bit period, so of two frames at 8 and 16 just one is drawn,
  // while the summary mentions both. A frame wins over a zero packet that came earlier: 544
  // samples are 68 x 8, but the 15180 of 5060 x 3 set the period to 3. A length of 100 fits
  // neither kind and becomes 10 bits at the configured 10; 101 is not divisible by 10, so nothing
  // is drawn.
  const std::vector<Case> cases = {
      {"nothing arrived", {}, 8, 0, 0, false, "the first 0 packets"},
      {"one frame",
       {samples(5060, 8)},
       8,
       8,
       1,
       true,
       "the first 1 packet: 1 bit frame at 8 samples per bit"},
      {"zero packets at 16",
       {samples(68, 16), samples(68, 16)},
       8,
       16,
       2,
       false,
       "the first 2 packets: 2 zero packets at 16 samples per bit"},
      {"interpol_fac changed mid-run",
       {samples(5060, 8), samples(5060, 16)},
       8,
       8,
       1,
       true,
       "the first 2 packets: 1 bit frame at 8 samples per bit, 1 bit frame at 16 samples per bit"},
      {"a frame decides over an earlier zero packet",
       {samples(68, 8), samples(5060, 3)},
       8,
       3,
       1,
       true,
       "the first 2 packets: 1 bit frame at 3 samples per bit, 1 zero packet at 8"},
      {"other packets at the configured bit period",
       {samples(10, 10)},
       10,
       10,
       1,
       false,
       "1 other packet at 10 samples per bit"},
      {"a length nothing divides",
       {plot::SamplePacket(101, 0)},
       10,
       0,
       0,
       false,
       "1 packet of unknown bit period"},
  };
  for (const auto& c : cases) {
    const auto selection = plot::select_for_plot(c.packets, c.configured);
    EXPECT_EQ(selection.samples_per_bit, c.drawn_per_bit) << c.name;
    EXPECT_EQ(selection.drawn.size(), c.drawn) << c.name;
    EXPECT_EQ(selection.signal_is_frame, c.signal_is_frame) << c.name;
    EXPECT_NE(selection.summary.find(c.summary), std::string::npos)
        << c.name << ": " << selection.summary;
  }
  // A run that printed more than the plot keeps says so.
  EXPECT_NE(plot::select_for_plot({samples(5060, 8), samples(5060, 8)}, 8, 3)
                .summary.find("the first 2 of the 3 packets printed: 2 bit frames"),
            std::string::npos);
  // 5060 x 17 = 86020 is also 68 x 1265, so the length would fit a zero packet at 1265 samples per
  // bit as well. The frame has to be tried first, and its factor 17 is used even though the
  // configured value is 8.
  EXPECT_EQ(plot::packet_kind(5060 * 17, 8).kind, PacketKind::kFrame);  // 17 * 5060 % 68 == 0
  EXPECT_EQ(plot::packet_kind(5060 * 17, 8).samples_per_bit, 17);
}

}  // namespace

namespace {

// The node a lost one's components move to: the least loaded of those that
// answer, the first by name among equals, none when none answers.
TEST(ReplacementNode, IsTheLeastLoadedAnsweringNode) {
  struct Case {
    const char* name;
    // Node name to its load. Nodes that do not answer are left out of the map, so an empty map
    // stands for none answering.
    std::map<std::string, int> load;
    std::optional<std::string> chosen;
  };
  // The third case lists n3 before n1 on purpose: a std::map is ordered by key, so n1 comes first
  // whatever the order of insertion, and with equal loads of 1 it is chosen.
  const std::vector<Case> cases = {
      {"least loaded", {{"n1", 2}, {"n3", 1}, {"n4", 3}}, "n3"},
      {"idle node first", {{"n1", 1}, {"n2", 0}}, "n2"},
      {"equals by name", {{"n3", 1}, {"n1", 1}}, "n1"},
      {"none answers", {}, std::nullopt},
  };
  // Comparing optionals covers both outcomes at once: an empty result equals nullopt alone, and a
  // chosen node must match by name.
  for (const auto& c : cases) EXPECT_EQ(chainrun::replacement_node(c.load), c.chosen) << c.name;
}

}  // namespace
