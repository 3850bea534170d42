// --help and --version of every program. A component's help is held to the
// profiles the launcher deploys it from: every port and property there is
// listed, with the property's default and range.
#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <algorithm>
#include <filesystem>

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

bool has_line_containing(const std::vector<std::string>& lines, const std::string& piece) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(piece) != std::string::npos;
  });
}

// "  name" padded to the help's column.
std::string row_start(const std::string& name) {
  return "  " + name + std::string(name.size() < 18 ? 18 - name.size() : 2, ' ');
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
      EXPECT_TRUE(has_line_starting(help.out, row_start(p.name)))
          << package.name << " property " << p.name;
      EXPECT_TRUE(has_line_containing(help.out, "; default " + std::to_string(p.value) + ", " +
                                                    std::to_string(p.lowest) + " to " +
                                                    std::to_string(p.highest)))
          << package.name << " property " << p.name;
      EXPECT_TRUE(has_line_containing(help.out, "id " + p.id)) << package.name << " " << p.name;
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
