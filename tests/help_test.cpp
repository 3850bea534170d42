// --help and --version of every program. A component's help is held to the
// profiles the launcher deploys it from: every port and property there is
// listed, the property in sentences with its default and range.
#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "profiles/domain_profiles.h"
#include "tests/support/child_process.h"
#include "tests/support/component_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct Answer {
  std::optional<int> status;
  std::vector<std::string> out, err;
};

// Runs a program that needs no naming service and collects what it says.
Answer ask(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess process(program_path(program), args);
  Answer answer;
  answer.status = process.wait_exit(10s);
  answer.out = process.out_lines();
  answer.err = process.err_lines();
  return answer;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// "  name" padded to the help's column.
std::string row_start(const std::string& name) {
  return "  " + name + std::string(name.size() < 18 ? 18 - name.size() : 2, ' ');
}

// The text of the row that begins with name, its continuation lines (indented
// to the column) joined with single spaces; empty when there is no such row.
std::string row_text(const std::vector<std::string>& lines, const std::string& name) {
  const std::string start = row_start(name);
  const std::string indent(start.size(), ' ');
  std::string text;
  for (auto line = lines.begin(); line != lines.end(); ++line) {
    if (line->rfind(start, 0) != 0) continue;
    text = line->substr(start.size());
    for (++line; line != lines.end() && line->rfind(indent, 0) == 0; ++line)
      text += " " + line->substr(indent.size());
    break;
  }
  return text;
}

TEST(Help, ComponentsDescribeTheirProfilePortsPropertiesEnvironmentAndExits) {
  const profiles::Assembly shipped =
      profiles::load_assembly(fs::path(CHAIN_SOURCE_DIR) / "waveforms" / "bitchain.sad.xml");
  ASSERT_EQ(shipped.instances.size(), 3u);
  for (const auto& instance : shipped.instances) {
    const auto& package = instance.package;
    const Answer help = ask(package.executable, {"--help"});
    EXPECT_EQ(help.status, 0) << package.name;
    EXPECT_TRUE(help.err.empty()) << package.name;
    ASSERT_FALSE(help.out.empty()) << package.name;
    EXPECT_EQ(help.out[0], "Usage: " + package.executable + " <id> <usage name>");
    for (const auto& port : package.ports) {
      EXPECT_TRUE(has_line_starting(
          help.out, row_start(port.name) + (port.uses ? "uses " : "provides ") + port.repid))
          << package.name << " port " << port.name;
    }
    for (const auto& p : package.properties) {
      // The row and its continuation lines, read as the manual page joins them.
      const std::string text = row_text(help.out, p.name);
      const std::string where = package.name + " property " + p.name + ": " + text;
      EXPECT_FALSE(text.empty()) << where;
      EXPECT_NE(text.find(". Default " + std::to_string(p.value) + ", from " +
                          std::to_string(p.lowest) + " to " + std::to_string(p.highest)),
                std::string::npos)
          << where;
      EXPECT_EQ(text.substr(text.find(" Id: ")), " Id: " + p.id) << where;
      for (const char* broken : {".;", ".,", ";;", ". ;", "  "})
        EXPECT_EQ(text.find(broken), std::string::npos) << where << ": \"" << broken << "\"";
    }
    for (const char* row : {"ORBInitRef", "ORBendPoint", "SCA_DEBUG_LEVEL", "0", "1", "255"})
      EXPECT_TRUE(has_line_starting(help.out, row_start(row))) << package.name << ": " << row;
  }
}

TEST(Help, EveryProgramAnswersHelpAndVersion) {
  for (const std::string program :
       {"bitfeed", "wavemold", "symdump", "chainrun", "chainnode", "chainctl", "chainscope"}) {
    const Answer version = ask(program, {"--version"});
    EXPECT_EQ(version.status, 0) << program;
    EXPECT_EQ(version.out,
              (std::vector<std::string>{program + " (scachain) " CHAIN_VERSION,
                                        std::string("omniORB ") + omniORB::versionString()}));
    const Answer help = ask(program, {"--help"});
    EXPECT_EQ(help.status, 0) << program;
    ASSERT_FALSE(help.out.empty()) << program;
    EXPECT_EQ(help.out[0].rfind("Usage: " + program + " ", 0), 0u) << help.out[0];
  }
}

// The four tools read their command lines through one option table: the same
// -h, the same --opt=value, one wording for an unknown option, a missing value
// and a bad value, each one line on standard error and status 1.
TEST(Help, ToolsShareOneOptionWording) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> error;  // the one line, or none for help
  };
  std::vector<Case> cases;
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"chainrun", "--debug"}, {"chainctl", "--timeout"}, {"chainnode", "--max-programs"},
      {"chainscope", "--samples-per-bit"}};
  for (const auto& [tool, number] : tools) {
    cases.push_back({tool, {"-h"}, std::nullopt});
    cases.push_back({tool, {"--bogus"}, tool + ": unknown option --bogus (see --help)"});
    cases.push_back({tool, {"-x"}, tool + ": unknown option -x (see --help)"});
    cases.push_back({tool, {number}, tool + ": " + number + " needs a value"});
    cases.push_back({tool, {number + "="}, tool + ": " + number + " needs a value"});
    cases.push_back({tool, {number + "=12x"}, tool + ": " + number + " 12x: expected a whole number from "});
    cases.push_back({tool, {number, "-5"}, tool + ": " + number + " -5: expected a whole number from "});
    cases.push_back({tool, {"--version=yes"}, tool + ": --version takes no value (see --help)"});
    cases.push_back({tool, {"--naming=host:2809"},
                     tool + ": --naming host:2809: expected corbaloc::HOST:PORT/NameService"});
  }
  cases.push_back({"chainrun", {"--seconds=1s"}, "chainrun: --seconds 1s: expected a positive number"});
  cases.push_back({"chainrun", {"--attach=false"}, "chainrun: --attach takes no value"});
  cases.push_back({"chainctl", {"--json=maybe", "list"}, "chainctl: --json takes no value"});
  cases.push_back({"chainctl", {"--interval=0"},
                   "chainctl: --interval 0: expected a number from 0.01 to 3600"});
  cases.push_back({"chainscope", {"--tap", "a.b", "--rate=nan"},
                   "chainscope: --rate nan: expected a positive number"});
  for (const auto& c : cases) {
    const Answer answer = ask(c.program, c.args);
    const std::string what = c.program + " " + ::testing::PrintToString(c.args);
    if (!c.error) {
      EXPECT_EQ(answer.status, 0) << what;
      ASSERT_FALSE(answer.out.empty()) << what;
      EXPECT_EQ(answer.out[0].rfind("Usage: " + c.program + " ", 0), 0u) << what;
      EXPECT_TRUE(has_line_starting(answer.out, "  -h, --help")) << what;
      continue;
    }
    EXPECT_EQ(answer.status, 1) << what;
    EXPECT_TRUE(answer.out.empty()) << what;
    ASSERT_EQ(answer.err.size(), 1u) << what << ::testing::PrintToString(answer.err);
    EXPECT_EQ(answer.err[0].rfind(*c.error, 0), 0u) << what << ": " << answer.err[0];
  }
}

// The lines as one text, each run of blanks and line breaks one blank: what
// the help says, however it is wrapped.
std::string flowing(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    for (const char c : line) {
      if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
      text += c;
    }
    if (!text.empty() && text.back() != ' ') text += ' ';
  }
  return text;
}

// Every option a tool declares is in its help, with its value name; the
// help's numbers are the ones the parse holds to.
TEST(Help, ToolHelpListsEveryOptionWithItsRange) {
  const Answer run = ask("chainrun", {"--help"});
  for (const std::string row :
       {"--naming corbaloc::HOST:PORT/NameService", "--attach", "--node INSTANCE=NODE_NAME",
        "--node-default NODE_NAME", "--set INSTANCE.PROPERTY=VALUE", "--frames N", "--seconds S",
        "--output FILE", "--plot FILE.svg|FILE.png", "--scope [HOST:PORT]", "--debug N",
        "--bind-timeout MS", "--verbose", "--profiles DIR", "-h, --help", "--version"})
    EXPECT_TRUE(has_line_starting(run.out, "  " + row)) << row;
  EXPECT_NE(flowing(run.out).find("MS from 1 to 3600000, default 10000"), std::string::npos);
  EXPECT_NE(flowing(run.out).find("--verbose also pass on the components' standard output lines"),
            std::string::npos);
  const Answer node = ask("chainnode", {"--help"});
  EXPECT_TRUE(has_line_starting(node.out, "  --max-programs N"));
  EXPECT_NE(flowing(node.out).find("N from 1 to 4096, default 32"), std::string::npos);
  const Answer ctl = ask("chainctl", {"--help"});
  EXPECT_NE(flowing(ctl.out).find("S: a number from 0.01 to 3600, default 1"), std::string::npos);
}

TEST(Help, OnlyAsTheSingleArgumentOtherwiseTheUsageRuleHolds) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {"--help", "a", "b"}, {"--version", "a", "b"}, {"--helpx"}, {"-h"}};
  for (const auto& args : argument_lists) {
    const Answer answer = ask("wavemold", args);
    EXPECT_EQ(answer.status, 255) << args[0];
    EXPECT_EQ(answer.out,
              std::vector<std::string>{program_path("wavemold") + " <id> <usage name> "})
        << args[0];
  }
}

}  // namespace
