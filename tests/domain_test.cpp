// Waveforms of one's own: a SAD in a folder of its own naming the domain's
// components by '/'-names, the shipped fan-out waveform's two outputs at
// their settings, domain roots of one's own standing in for the installed
// components, `chainrun --check` and `--list`, and the installed layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/component_fixture.h"
#include "tests/support/sample_lines.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Env = std::vector<std::pair<std::string, std::string>>;

// Runs the chainrun program as a child process against profiles written for the occasion, and
// compares its exit status, printed samples and messages with expected lines. OwnFolder writes the
// waveforms into a scratch directory, and OwnDomain builds on one such folder to make a component
// root whose wavemold gives different output from the installed one. The tests turn a table of
// cases into arguments and environment, wait for the child to exit and only then read its lines or
// output files. Nearly all state lives in the scratch directories, so a test must keep its
// OwnFolder and OwnDomain objects alive while a child still reads from them.
const fs::path kSource = CHAIN_SOURCE_DIR;

// Returns a changed copy, since text is taken by value. from must not be empty: an empty string
// matches at each position, and the loop would not come to an end.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement may contain what it replaces.
  // The check test depends on this: it replaces value="-1000" by a longer text that starts with
  // value="-1000", which would otherwise be found again without end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// chainrun with args and no domain from the test's own environment.
std::unique_ptr<ChildProcess> chainrun(const std::vector<std::string>& args, Env env = {},
                                       const fs::path& program = program_path("chainrun")) {
  // A case that sets SCACHAIN_DOMAIN itself keeps its value. Only without one is the empty entry
  // added, so that a developer's own setting cannot change which components are found.
  if (std::none_of(env.begin(), env.end(),
                   [](const auto& e) { return e.first == "SCACHAIN_DOMAIN"; }))
    env.emplace_back("SCACHAIN_DOMAIN", "");
  return std::make_unique<ChildProcess>(program.string(), args, env);
}

// A user's folder outside the tree, holding a copy of the shipped fan-out
// waveform (mine/fanout.sad.xml) and the shipped chain rewritten to name
// its components by '/'-names (mine/chain.sad.xml).
class OwnFolder {
 public:
  // The directory must exist before the files go in, as copy_file creates no parents. The
  // std::filesystem calls throw on failure, so a missing source file ends the test here and not
  // later in a puzzling run.
  OwnFolder() {
    fs::create_directories(mine());
    fs::copy_file(kSource / "waveforms/fanout.sad.xml", fanout());
    // The shipped chain refers to its components relative to its own folder, which would lead
    // nowhere from mine/. The opening quote is part of the pattern, so only a value that begins
    // with the path changes: "../wavemold/ becomes "/wavemold/, and the rest of the reference
    // stays.
    std::string chain = read_file(kSource / "waveforms/bitchain.sad.xml");
    for (const char* component : {"bitfeed", "wavemold", "symdump"})
      chain = replaced_all(chain, std::string("\"../") + component + "/",
                           std::string("\"/") + component + "/");
    write_file(chain_sad(), chain);
  }

  fs::path mine() const { return home_.path / "mine"; }
  fs::path fanout() const { return mine() / "fanout.sad.xml"; }
  fs::path chain_sad() const { return mine() / "chain.sad.xml"; }
  fs::path file(const std::string& name) const { return home_.path / name; }
  // Replaces every `from` in one of the folder's files.
  void edit(const fs::path& file, const std::string& from, const std::string& to) const {
    const std::string text = read_file(file);
    // Guards against an edit that silently does nothing once the shipped profile's wording
    // changes. ASSERT_NE needs a function returning void and leaves only this one: the test is
    // marked failed, but the caller carries on with the unedited file.
    ASSERT_NE(text.find(from), std::string::npos) << from;
    write_file(file, replaced_all(text, from, to));
  }

 private:
  ScratchDirectory home_;
};

// A domain of one's own: a copy of the shipped wavemold whose default is 2
// samples per bit, and the folder's chain as a waveform of the domain.
class OwnDomain {
 public:
  // The folder is used only during construction, for its edit method and its chain, and no
  // reference to it is kept. The domain holds no bitfeed or symdump, so a run of the chain also
  // shows that names absent from this root are found in a later one.
  explicit OwnDomain(const OwnFolder& folder) {
    fs::create_directories(path() / "wavemold/profile");
    fs::create_directories(path() / "waveforms");
    fs::copy(kSource / "wavemold/profile", path() / "wavemold/profile");
    // The changed default is what tells the two wavemolds apart: a frame shaped by this copy has 2
    // samples per bit, one shaped by the installed component 8.
    folder.edit(path() / "wavemold/profile/wavemold.prf.xml", "<value>8</value>",
                "<value>2</value>");
    // The file name makes the waveform findable as "mine", because a bare name is looked up as
    // waveforms/NAME.sad.xml.
    fs::copy_file(folder.chain_sad(), path() / "waveforms/mine.sad.xml");
  }
  fs::path path() const { return root_.path / "domain"; }

 private:
  ScratchDirectory root_;
};

// Reports just the first difference, since a frame runs to thousands of lines and printing both
// vectors would bury it.
void expect_same_lines(const std::vector<std::string>& lines,
                       const std::vector<std::string>& expected, const std::string& where) {
  const auto differ = std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end());
  EXPECT_TRUE(differ.first == lines.end() && differ.second == expected.end())
      << where << ": " << lines.size() << " lines, " << expected.size() << " expected; line "
      << differ.first - lines.begin() << ": \""
      << (differ.first != lines.end() ? *differ.first : "(none)") << "\"";
}

bool has_line_with(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& line) { return line.find(text) != std::string::npos; });
}

// Filled by position, so the order matters: {32767, -32768, 4, -1} is max, min, interpol_fac,
// sign, the order in which frame_lines takes them too.
struct Shaper {
  std::int16_t max, min, interpol_fac, sign;
};

// The fan-out waveform from the folder: each printer's file holds exactly the
// frames asked for, shaped as its own shaper's settings say.
void expect_fanout_prints(const OwnFolder& folder, const std::vector<std::string>& settings,
                          Shaper first, Shaper second, const std::string& where,
                          const fs::path& program = program_path("chainrun")) {
  // Only the first printer writes to this very path. The second one's file gets the printer's
  // usage name as a suffix, here s.txt.symdump2.
  const fs::path output = folder.file("s.txt");
  std::vector<std::string> args = {"--frames", "2", "--output", output.string()};
  for (const auto& setting : settings) args.insert(args.end(), {"--set", setting});
  args.push_back(folder.fanout().string());
  auto run = chainrun(args, {}, program);
  // Both files are read only after the child has exited, when they are complete. A failure leaves
  // this helper but not the calling loop, so the remaining cases still run.
  ASSERT_EQ(run->wait_exit(60s), 0) << where << ": " << ::testing::PrintToString(run->err_lines());
  expect_same_lines(file_lines(output),
                    frame_lines(first.max, first.min, first.interpol_fac, first.sign, 2),
                    where + ": the first shaper's printer");
  expect_same_lines(file_lines(output.string() + ".symdump2"),
                    frame_lines(second.max, second.min, second.interpol_fac, second.sign, 2),
                    where + ": the second shaper's printer");
  // A frame gives 5060 samples per unit of interpol_fac, and the message sums both printers. As
  // shipped that is 2 * 5060 * (8 + 4) = 121440 samples; with wavemold1 set to 2 it is 2 * 5060 *
  // (2 + 4) = 60720.
  EXPECT_TRUE(has_line_with(
      run->err_lines(), "chainrun: 2 frames, " +
                            std::to_string(2 * 5060 * (first.interpol_fac + second.interpol_fac)) +
                            " samples written to " + output.string() + ", " + output.string() +
                            ".symdump2"))
      << where << ": " << ::testing::PrintToString(run->err_lines());
}

TEST(OwnWaveforms, TheFanoutPrintsEachShapersSettingsFromAnyFolder) {
  const OwnFolder folder;
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    Shaper first, second;
  };
  // The second case changes different properties on each shaper, so a setting applied to the wrong
  // one shows: wavemold1 keeps its max and min, wavemold2 its interpol_fac of 4. The changed
  // limits are the ends of the 16-bit range.
  const std::vector<Case> cases = {
      {"as shipped", {}, {2047, -2047, 8, 1}, {1000, -1000, 4, 1}},
      {"each shaper set apart",
       {"wavemold1.interpol_fac=2", "wavemold2.sign=-1", "wavemold2.max=32767",
        "wavemold2.min=-32768", "bitfeed1.delay=0"},
       {2047, -2047, 2, 1},
       {32767, -32768, 4, -1}},
  };
  for (const auto& c : cases) expect_fanout_prints(folder, c.settings, c.first, c.second, c.name);

  // Samples thrown away are thrown away for every printer: nothing beside /dev/null.
  auto discarded = chainrun({"--frames", "1", "--output", "/dev/null", folder.fanout().string()});
  EXPECT_EQ(discarded->wait_exit(60s), 0) << ::testing::PrintToString(discarded->err_lines());
  // The suffix rule for a second printer would otherwise produce exactly this name.
  EXPECT_FALSE(fs::exists("/dev/null.symdump2"));
}

// The roots given first win: a domain's own wavemold (2 samples per bit by
// default) stands in for the installed one for every '/'-name.
TEST(OwnWaveforms, ADomainOfOnesOwnStandsInForTheInstalledComponents) {
  const OwnFolder folder;
  const OwnDomain domain(folder);
  // A root without components. Placed ahead of the domain, it shows that a name missing from one
  // root is sought in the next, also when the first comes from --domain and the second from the
  // environment.
  const ScratchDirectory empty;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::int16_t interpol_fac;
  };
  const std::string chain = folder.chain_sad().string();
  // The expected interpol_fac reveals which wavemold ran: 2 for the domain's copy, 8 for the
  // installed one. In the last case the waveform comes from the domain folder, yet the result is
  // 8, as --profiles adds no component root.
  const std::vector<Case> cases = {
      {"the installed components", {chain}, {}, 8},
      {"--domain", {"--domain", domain.path().string(), chain}, {}, 2},
      {"SCACHAIN_DOMAIN",
       {chain},
       {{"SCACHAIN_DOMAIN", empty.path.string() + ":" + domain.path().string()}},
       2},
      {"--domain before SCACHAIN_DOMAIN",
       {"--domain", empty.path.string(), chain},
       {{"SCACHAIN_DOMAIN", domain.path().string()}},
       2},
      {"a waveform of the domain by name", {"--domain", domain.path().string(), "mine"}, {}, 2},
      // A profile folder is where a waveform is looked for by name, not a root.
      {"--profiles finds the waveform, the roots its components",
       {"--profiles", domain.path().string(), "mine"},
       {},
       8},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--frames", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = chainrun(args, c.env);
    ASSERT_EQ(run->wait_exit(60s), 0)
        << c.name << ": " << ::testing::PrintToString(run->err_lines());
    // Without --output the samples arrive on standard output, so the child's own lines are
    // compared.
    expect_same_lines(run->out_lines(), frame_lines(2047, -2047, c.interpol_fac), c.name);
  }
}

// A check reads everything a run would read before launching, says every
// fault in one line of its own, and starts nothing (no naming service).
TEST(OwnWaveforms, ACheckSaysEveryFaultAndLaunchesNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;  // of the fan-out copy
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;  // on standard error, each found in its line
  };
  // The property edit closes the existing simpleref and opens another, which takes over the
  // closing "/>" that followed the original value. The reference &#155; is the control character
  // U+009B, bytes c2 9b in UTF-8, and the message must show those bytes spelled out as text.
  const std::vector<Case> cases = {
      {"sound", {}, {}, 0, {"chainrun: note: the waveform has 2 printers: give --output FILE"}},
      {"sound, with its output", {}, {"--output", "/dev/null", "--frames", "3"}, 0, {}},
      {"a component nowhere and a property unknown",
       {{"/symdump/profile/symdump.spd.xml", "/printer/profile/printer.spd.xml"},
        {"value=\"-1000\"",
         "value=\"-1000\"/><simpleref refid=\"DCE:not-a-property\" value=\"1\""}},
       {},
       1,
       {"\"/printer/profile/printer.spd.xml\" names no file in the domain roots; searched ",
        "unknown property id DCE:not-a-property for wavemold"}},
      {"settings that name nothing",
       {},
       {"--set", "wavemold3.max=1", "--set", "wavemold1.gain=2"},
       1,
       {"--set wavemold3.max=1: no component wavemold3",
        "--set wavemold1.gain=2: wavemold1 has no property gain"}},
      {"names that are not names",
       {{"<usagename>symdump2<", "<usagename>symdump&#155;[2J<"},
        {"<usagename>wavemold2<", "<usagename>--help<"}},
       {},
       1,
       {"usage name \"symdump\\xc2\\x9b[2J\" (a symdump) holds a character that is not printable",
        "usage name \"--help\" (a wavemold) starts with a dash"}},
      {"frames that cannot arrive",
       {},
       {"--frames", "1", "--set", "wavemold1.interpol_fac=0"},
       1,
       {"--frames cannot be reached: interpol_fac is 0"}},
      {"frames that cannot arrive at the second printer",
       {},
       {"--frames", "1", "--set", "wavemold2.interpol_fac=0"},
       1,
       {"--frames cannot be reached: interpol_fac is 0 before the printer symdump2, so every "
        "sample packet it receives is empty"}},
  };
  for (const auto& c : cases) {
    // Made afresh for each case, so that one case's edits cannot leak into the next.
    const OwnFolder folder;
    for (const auto& [from, to] : c.edits) folder.edit(folder.fanout(), from, to);
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(folder.fanout().string());
    auto run = chainrun(args);
    ASSERT_EQ(run->wait_exit(30s), c.status)
        << c.name << ": " << ::testing::PrintToString(run->err_lines());
    const auto errors = run->err_lines();
    // The count must match exactly, so an extra or repeated message fails as well. It also has to
    // be checked before the loop, which uses one index for both vectors and expects the faults in
    // the order listed.
    ASSERT_EQ(errors.size(), c.lines.size()) << c.name << ": " << ::testing::PrintToString(errors);
    for (std::size_t i = 0; i < errors.size(); ++i)
      EXPECT_NE(errors[i].find(c.lines[i]), std::string::npos) << c.name << ": " << errors[i];
    // Standard output carries the verdict only when the waveform is sound; with a fault it must
    // stay empty, and the faults go to standard error.
    const std::vector<std::string> sound = {folder.fanout().string() +
                                            ": sound: 5 components, 4 connections"};
    EXPECT_EQ(run->out_lines(), c.status == 0 ? sound : std::vector<std::string>{}) << c.name;
  }
  auto both = chainrun({"--list", "--check"});
  EXPECT_EQ(both->wait_exit(30s), 1);
  EXPECT_EQ(
      both->err_lines(),
      std::vector<std::string>{"chainrun: --list lists the whole domain: no --check, no WAVEFORM"});
  auto nowhere = chainrun({"--check", "nosuchwaveform"});
  EXPECT_EQ(nowhere->wait_exit(30s), 1);
  EXPECT_TRUE(has_line_with(nowhere->err_lines(), "waveforms/nosuchwaveform.sad.xml not found"));
}

// The listing: each waveform and component once, the first root's winning,
// faults said in place, names from the files escaped.
TEST(OwnWaveforms, TheListShowsTheDomainOnceEachAndEscaped) {
  const OwnFolder folder;
  const OwnDomain domain(folder);
  // The profile files lie directly in odd, with no profile folder between, so the component is
  // expected under /odd/symdump.spd.xml.
  const fs::path odd = domain.path() / "odd";
  fs::create_directories(odd);
  fs::copy(kSource / "symdump/profile", odd);
  folder.edit(odd / "symdump.spd.xml", "name=\"symdump\"", "name=\"odd&#155;[31m\"");
  fs::create_directories(domain.path() / "broken/profile");
  write_file(domain.path() / "broken/profile/broken.spd.xml", "<softpkg name=\"broken\">\n");
  auto run = chainrun({"--list", "--domain", domain.path().string()});
  ASSERT_EQ(run->wait_exit(30s), 0) << ::testing::PrintToString(run->err_lines());
  const auto lines = run->out_lines();
  // Matches only at the start of a line, and counts instead of merely finding, so that a component
  // listed from two roots is noticed.
  const auto count = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const auto& line) { return line.rfind(start, 0) == 0; });
  };
  // Component paths are listed with symbolic links resolved, whereas the waveform's path is
  // expected as it was given. The two differ where the scratch directory is reached through a
  // link. canonical throws for a path that does not exist, so the domain must be built first.
  const fs::path own_root = fs::canonical(domain.path());
  // The wavemold entries work as a pair: the long one, with interpol_fac=2, proves that the
  // domain's copy is listed, and the short one, expected once, that the installed copy is not
  // listed beside it.
  const std::vector<std::pair<std::string, int>> expected = {
      {"waveform  mine  " + (domain.path() / "waveforms/mine.sad.xml").string() +
           "  components: symdump1 (symdump), wavemold1 (wavemold), bitfeed1 (bitfeed)  "
           "connections: bitfeed1.dataOut -> wavemold1.dataIn, wavemold1.samplesOut -> "
           "symdump1.in  properties: wavemold1.max=2047, wavemold1.min=-2047, bitfeed1.delay=100",
       1},
      {"waveform  bitchain  ", 1},
      {"waveform  fanout  ", 1},
      {"component  wavemold  /wavemold/profile/wavemold.spd.xml  " +
           (own_root / "wavemold/profile/wavemold.spd.xml").string() +
           "  ports: dataIn (provides IDL:standardInterfaces/realChar:1.0), samplesOut (uses "
           "IDL:standardInterfaces/realShort:1.0)  properties: max=2047 [-32768..32767], "
           "min=-2047 [-32768..32767], sign=1 [-32768..32767], interpol_fac=2 [0..1024]",
       1},
      {"component  wavemold  ", 1},
      {"component  bitfeed  /bitfeed/profile/bitfeed.spd.xml  ", 1},
      {"component  symdump  /symdump/profile/symdump.spd.xml  ", 1},
      {"component  odd\\xc2\\x9b[31m  /odd/symdump.spd.xml  " +
           (own_root / "odd/symdump.spd.xml").string() +
           "  ports: in (provides IDL:standardInterfaces/realShort:1.0)  properties: none",
       1},
      {"component  ?  /broken/profile/broken.spd.xml  " +
           (own_root / "broken/profile/broken.spd.xml").string() +
           "  fault: " + (own_root / "broken/profile/broken.spd.xml").string() +
           ":2:1: malformed XML: the file ends inside <softpkg>",
       1},
  };
  for (const auto& [start, times] : expected)
    EXPECT_EQ(count(start), times) << start << "\n" << ::testing::PrintToString(lines);
  // Looks at the whole listing, not just the expected lines, for the raw bytes of the character
  // written as &#155; above.
  for (const auto& line : lines)
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << "a terminal control sequence: " << line;
}

// `make install`'s layout: the installed launcher lists the installed
// profiles and runs a user's waveform from their home folder through them.
TEST(OwnWaveforms, TheInstalledTreeRunsAWaveformFromAHomeFolder) {
  const ScratchDirectory prefix;
  // cmake --install copies what has already been built, so the build directory must be complete
  // before this test runs.
  ChildProcess install(CHAIN_CMAKE,
                       {"--install", CHAIN_BUILD_DIR, "--prefix", prefix.path.string()});
  ASSERT_EQ(install.wait_exit(120s), 0) << ::testing::PrintToString(install.err_lines());
  const fs::path installed = prefix.path / "bin/chainrun";
  // Resolved only after the installation, because canonical needs an existing path. As in the
  // listing test, component paths are compared in resolved form and waveform paths as given under
  // the prefix.
  const fs::path share = fs::canonical(prefix.path / "share/scachain");

  auto list = chainrun({"--list"}, {}, installed);
  ASSERT_EQ(list->wait_exit(30s), 0) << ::testing::PrintToString(list->err_lines());
  const auto lines = list->out_lines();
  for (const std::string& start :
       {"waveform  bitchain  " +
            (prefix.path / "share/scachain/waveforms/bitchain.sad.xml").string(),
        "waveform  fanout  " + (prefix.path / "share/scachain/waveforms/fanout.sad.xml").string(),
        "component  bitfeed  /bitfeed/profile/bitfeed.spd.xml  " +
            (share / "bitfeed/profile/bitfeed.spd.xml").string(),
        "component  wavemold  /wavemold/profile/wavemold.spd.xml  " +
            (share / "wavemold/profile/wavemold.spd.xml").string(),
        "component  symdump  /symdump/profile/symdump.spd.xml  " +
            (share / "symdump/profile/symdump.spd.xml").string()})
    EXPECT_TRUE(has_line_with(lines, start)) << start << "\n" << ::testing::PrintToString(lines);

  const OwnFolder home;
  // Setting the feed's delay to 0 leaves the expected samples at the shipped settings, factors 8
  // and 4. Passing the installed program makes the helper run that launcher in place of the one
  // from the build.
  expect_fanout_prints(home, {"bitfeed1.delay=0"}, {2047, -2047, 8, 1}, {1000, -1000, 4, 1},
                       "installed", installed);
}

}  // namespace
