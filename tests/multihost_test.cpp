// The chain across hosts, deployed by one command: a naming host, three node
// hosts each running chainnode, and a control host running chainrun --node,
// each a network namespace of its own joined by veth links to a bridge in a
// namespace of its own, every program listening on its own address. Runs only
// where network namespaces may be created (as root); skipped otherwise.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "support/paths.h"
#include "tests/support/component_fixture.h"
#include "tests/support/sample_lines.h"
#include "tests/support/test_files.h"
#include "tests/support/test_network.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The sample lines of one frame at the shipped settings.
std::vector<std::string> shipped_frame_lines() { return frame_lines(2047, -2047, 8); }

bool has_line_with(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

const std::vector<std::string> kNodes = {"n1", "n2", "n3"};
const std::vector<std::string> kPlacement = {"--node",       "bitfeed1=n1", "--node",
                                             "wavemold1=n2", "--node",      "symdump1=n3"};

class MultiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    if (!fs::exists("/usr/sbin/ip")) GTEST_SKIP() << "iproute2 (ip) is not installed";
    net_ = std::make_unique<TestNetwork>(
        std::vector<std::string>{"naming", "n1", "n2", "n3", "control"});
    if (!net_->ok()) GTEST_SKIP() << "network namespaces cannot be created here";
    data_ = support::make_temp_directory("multihost");
    const std::string port = "2809";
    corbaloc_ = "corbaloc::" + net_->address("naming") + ":" + port + "/NameService";
    naming_ = std::make_unique<ChildProcess>(
        "/usr/sbin/ip", std::vector<std::string>{
                            "netns", "exec", net_->ns("naming"), "/usr/bin/omniNames", "-start",
                            port, "-always", "-datadir", data_.string(), "-ORBendPoint",
                            "giop:tcp:" + net_->address("naming") + ":" + port});
    for (const auto& node : kNodes) {
      start_node(node);
      if (HasFatalFailure()) return;
    }
  }

  void TearDown() override {
    nodes_.clear();  // killed: what they started goes with them
    naming_.reset();
    if (!data_.empty()) fs::remove_all(data_);
  }

  // chainnode NAME on the host of that name; started again while omniNames is
  // not yet up (a node that finds no naming service exits 1).
  void start_node(const std::string& node) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto process = in_host(*net_, node, program_path("chainnode"), {"--naming", corbaloc_, node});
      while (!process->wait_exit(0ms)) {
        if (process->wait_for_err_line(": bound in the naming service", 100ms)) {
          nodes_[node] = std::move(process);
          return;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "chainnode " << node << " never bound";
  }

  // The names bound in the naming host's root context, sorted.
  std::vector<std::string> bindings() {
    auto list = in_host(*net_, "control", support::find_program("nameclt", "omniorb").string(),
                        {"-ORBInitRef", "NameService=" + corbaloc_, "list"});
    if (list->wait_exit(10s) != 0) ADD_FAILURE() << ::testing::PrintToString(list->err_lines());
    auto names = list->out_lines();
    std::sort(names.begin(), names.end());
    return names;
  }

  // Component programs running in host's namespace, as "program pid".
  std::vector<std::string> component_processes(const std::string& host) {
    struct stat host_ns {};
    if (stat(("/run/netns/" + net_->ns(host)).c_str(), &host_ns) != 0) return {"no namespace"};
    // A process runs a program when its executable is that very file: compared
    // by device and inode, which hold whatever path a chroot or mount shows.
    std::vector<std::pair<std::string, struct stat>> programs;
    for (const char* program : {"bitfeed", "wavemold", "symdump"}) {
      struct stat file {};
      if (stat(program_path(program).c_str(), &file) != 0)
        return {"no program " + program_path(program)};
      programs.emplace_back(program, file);
    }
    std::vector<std::string> found;
    for (const auto& process : process_directories()) {
      struct stat exe {};
      if (stat((process / "exe").c_str(), &exe) != 0)
        continue;  // not ours to see, or a zombie
      for (const auto& [program, file] : programs) {
        if (exe.st_dev != file.st_dev || exe.st_ino != file.st_ino) continue;
        struct stat process_ns {};
        if (stat((process / "ns" / "net").c_str(), &process_ns) == 0 &&
            process_ns.st_ino == host_ns.st_ino)
          found.push_back(program + " " + process.filename().string());
      }
    }
    return found;
  }

  void expect_no_component_anywhere() {
    for (const char* host : {"n1", "n2", "n3", "control"})
      EXPECT_EQ(component_processes(host), std::vector<std::string>{}) << "on " << host;
  }

  std::unique_ptr<ChildProcess> chainrun(std::vector<std::string> args) {
    return in_host(*net_, "control", program_path("chainrun"), args);
  }

  std::unique_ptr<TestNetwork> net_;
  fs::path data_;
  std::string corbaloc_;
  std::unique_ptr<ChildProcess> naming_;
  std::map<std::string, std::unique_ptr<ChildProcess>> nodes_;
};

TEST_F(MultiHostTest, OneCommandRunsTheChainAcrossNodes) {
  const fs::path across = data_ / "across.txt";
  std::vector<std::string> args = {"--naming", corbaloc_,  "--frames",
                                   "3",        "--output", across.string()};
  args.insert(args.end(), kPlacement.begin(), kPlacement.end());
  auto deployed = chainrun(args);
  ASSERT_EQ(deployed->wait_exit(90s), 0) << ::testing::PrintToString(deployed->err_lines());

  const fs::path here = data_ / "here.txt";
  auto local = chainrun({"--frames", "3", "--output", here.string()});
  ASSERT_EQ(local->wait_exit(60s), 0) << ::testing::PrintToString(local->err_lines());

  const auto samples = file_lines(across);
  EXPECT_TRUE(samples == file_lines(here)) << "the samples equal the single-host run's";
  const auto frame = shipped_frame_lines();
  ASSERT_EQ(samples.size(), 3 * frame.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], frame[i % frame.size()]) << "line " << i;

  expect_no_component_anywhere();
  EXPECT_EQ(bindings(), kNodes) << "no binding is left but the nodes'";
  for (const auto& [node, usage_name] : std::vector<std::pair<std::string, std::string>>{
           {"n1", "bitfeed1"}, {"n2", "wavemold1"}, {"n3", "symdump1"}}) {
    const auto log = nodes_[node]->err_lines();
    EXPECT_TRUE(has_line_with(log, "started " + usage_name)) << ::testing::PrintToString(log);
  }
  std::printf("across hosts: naming %s, nodes %s %s %s, chainrun %s\n",
              net_->address("naming").c_str(), net_->address("n1").c_str(),
              net_->address("n2").c_str(), net_->address("n3").c_str(),
              net_->address("control").c_str());
}

TEST_F(MultiHostTest, KilledNodeEndsTheRunAndLeavesNothingOnTheOthers) {
  std::vector<std::string> args = {"--naming", corbaloc_, "--seconds", "120"};
  args.insert(args.end(), kPlacement.begin(), kPlacement.end());
  auto deployed = chainrun(args);
  ASSERT_TRUE(deployed->wait_for_sample_lines(shipped_frame_lines().size(), 60s))
      << ::testing::PrintToString(deployed->err_lines());

  for (const char* host : {"n1", "n2", "n3"})
    ASSERT_EQ(component_processes(host).size(), 1u) << "one component on " << host;
  nodes_["n2"]->kill_now(SIGKILL);
  EXPECT_EQ(deployed->wait_exit(60s), 1);
  const auto errors = deployed->err_lines();
  EXPECT_TRUE(has_line_with(errors, "chainrun: node n2 (running wavemold1) stopped answering"))
      << ::testing::PrintToString(errors);

  expect_no_component_anywhere();
  for (const auto& name : bindings())
    EXPECT_TRUE(std::count(kNodes.begin(), kNodes.end(), name) == 1) << name << " is left bound";
  for (const char* node : {"n1", "n3"})
    EXPECT_FALSE(nodes_[node]->wait_exit(0ms)) << node << " runs on";
}

// Under --restart-lost the run outlives a node: its component is launched on
// another node of the run, connected again both ways, and the printer still
// prints exactly the frames asked for, every one whole and exact.
struct LostNodeCase {
  const char* fault;
  const char* node;
  const char* usage_name;  // what ran there
};

class RestartLostTest : public MultiHostTest, public ::testing::WithParamInterface<LostNodeCase> {
 protected:
  // The host answers nothing any more, but goes on running: every packet in
  // or out of it is dropped.
  bool cut_off(const std::string& host) {
    const std::string nft = "ip netns exec " + net_->ns(host) + " nft ";
    return run(nft + "add table inet cut") == 0 &&
           run(nft +
               "'add chain inet cut in { type filter hook input priority 0; policy drop; }'") ==
               0 &&
           run(nft +
               "'add chain inet cut out { type filter hook output priority 0; policy drop; }'") ==
               0;
  }
};

TEST_P(RestartLostTest, TheChainGoesOnOnAnotherNode) {
  const LostNodeCase& lost = GetParam();
  const bool partition = std::string(lost.fault) == "partition";
  if (partition && run("nft --version") != 0) GTEST_SKIP() << "nftables (nft) is not installed";
  const int frames = 10;
  std::vector<std::string> args = {"--naming", corbaloc_, "--frames", std::to_string(frames),
                                   "--restart-lost"};
  args.insert(args.end(), kPlacement.begin(), kPlacement.end());
  auto deployed = chainrun(args);
  const auto frame = shipped_frame_lines();
  ASSERT_TRUE(deployed->wait_for_sample_lines(frame.size(), 60s))
      << ::testing::PrintToString(deployed->err_lines());

  if (partition) {
    ASSERT_TRUE(cut_off(lost.node)) << "nft cannot drop the traffic of " << lost.node;
  } else {
    nodes_[lost.node]->kill_now(SIGKILL);
  }
  ASSERT_EQ(deployed->wait_exit(120s), 0) << ::testing::PrintToString(deployed->err_lines());

  const auto errors = deployed->err_lines();
  const std::regex said(std::string("chainrun: node ") + lost.node + " lost: " + lost.usage_name +
                        " restarted on n[1-3] after [0-9]+\\.[0-9] s; [0-9]+ frames? not printed");
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [&](const std::string& line) { return std::regex_match(line, said); }),
            1)
      << ::testing::PrintToString(errors);
  const auto samples = deployed->out_lines();
  ASSERT_EQ(samples.size(), frames * frame.size()) << "exactly the frames asked for";
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], frame[i % frame.size()]) << "line " << i;

  // A node cut off keeps what it ran (nothing can reach it); the others are clean.
  for (const char* host : {"n1", "n2", "n3", "control"}) {
    if (partition && host == std::string(lost.node)) continue;
    EXPECT_EQ(component_processes(host), std::vector<std::string>{}) << "on " << host;
  }
  for (const auto& line : errors) std::printf("%s\n", line.c_str());
  if (!partition) {
    for (const auto& name : bindings())
      EXPECT_TRUE(std::count(kNodes.begin(), kNodes.end(), name) == 1) << name << " is left bound";
  }
}

// The restarted shaper runs with the values the lost one had at the end,
// also those set during the run, not those it was launched with.
TEST_F(MultiHostTest, RestartLostKeepsTheValuesSetDuringTheRun) {
  const int frames = 40;
  std::vector<std::string> args = {"--naming", corbaloc_, "--frames", std::to_string(frames),
                                   "--restart-lost"};
  args.insert(args.end(), kPlacement.begin(), kPlacement.end());
  auto deployed = chainrun(args);
  ASSERT_TRUE(deployed->wait_for_sample_lines(shipped_frame_lines().size(), 60s))
      << ::testing::PrintToString(deployed->err_lines());
  auto set = in_host(*net_, "control", program_path("chainctl"),
                     {"--naming", corbaloc_, "set", "wavemold1", "max=1000", "min=-1000"});
  ASSERT_EQ(set->wait_exit(30s), 0) << ::testing::PrintToString(set->err_lines());
  std::this_thread::sleep_for(1500ms);  // read back at least once since
  nodes_["n2"]->kill_now(SIGKILL);
  ASSERT_EQ(deployed->wait_exit(120s), 0) << ::testing::PrintToString(deployed->err_lines());
  ASSERT_TRUE(has_line_with(deployed->err_lines(), "chainrun: node n2 lost: wavemold1 restarted"))
      << ::testing::PrintToString(deployed->err_lines());

  const auto samples = deployed->out_lines();
  const auto set_frame = frame_lines(1000, -1000, 8);
  ASSERT_EQ(samples.size(), frames * set_frame.size());
  const std::vector<std::string> last(samples.end() - set_frame.size(), samples.end());
  EXPECT_TRUE(last == set_frame) << "the last frame is shaped at the levels set during the run";
}

// Placed automatically, a lost component goes where the placement chooses
// among the --nodes that still answer.
TEST_F(MultiHostTest, RestartLostPlacesAgainAmongTheNodesGiven) {
  auto deployed =
      chainrun({"--naming", corbaloc_, "--frames", "10", "--restart-lost", "--nodes", "n1,n2,n3"});
  ASSERT_TRUE(deployed->wait_for_sample_lines(shipped_frame_lines().size(), 60s))
      << ::testing::PrintToString(deployed->err_lines());
  std::smatch placed;
  std::string placement;
  for (const auto& line : deployed->err_lines())
    if (line.rfind("chainrun: placed ", 0) == 0) placement = line;
  ASSERT_TRUE(std::regex_search(placement, placed, std::regex("wavemold1 on (n[1-3])")))
      << placement;
  const std::string lost = placed[1];
  nodes_[lost]->kill_now(SIGKILL);
  ASSERT_EQ(deployed->wait_exit(120s), 0) << ::testing::PrintToString(deployed->err_lines());

  const auto errors = deployed->err_lines();
  const auto said = std::find_if(errors.begin(), errors.end(), [&](const std::string& line) {
    return line.rfind("chainrun: node " + lost + " lost: ", 0) == 0;
  });
  ASSERT_NE(said, errors.end()) << ::testing::PrintToString(errors);
  std::smatch moved;
  ASSERT_TRUE(std::regex_search(*said, moved,
                                std::regex("wavemold1(, [a-z0-9]+)* restarted on (n[1-3])[ ,]")))
      << *said;
  EXPECT_NE(moved[2], lost) << *said;
  const auto samples = deployed->out_lines();
  const auto frame = shipped_frame_lines();
  ASSERT_EQ(samples.size(), 10 * frame.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], frame[i % frame.size()]) << "line " << i;
}

// With nowhere else to go, the run ends as it does without the policy.
TEST_F(MultiHostTest, RestartLostWithNoOtherNodeEndsTheRun) {
  auto deployed = chainrun(
      {"--naming", corbaloc_, "--seconds", "120", "--restart-lost", "--node-default", "n2"});
  ASSERT_TRUE(deployed->wait_for_sample_lines(shipped_frame_lines().size(), 60s))
      << ::testing::PrintToString(deployed->err_lines());
  nodes_["n2"]->kill_now(SIGKILL);
  EXPECT_EQ(deployed->wait_exit(60s), 1);
  const auto errors = deployed->err_lines();
  EXPECT_TRUE(has_line_with(
      errors,
      "chainrun: node n2 lost: no other node of the run answers to restart its components on"))
      << ::testing::PrintToString(errors);
  expect_no_component_anywhere();
}

INSTANTIATE_TEST_SUITE_P(Faults, RestartLostTest,
                         ::testing::Values(LostNodeCase{"kill", "n2", "wavemold1"},
                                           LostNodeCase{"kill", "n3", "symdump1"},
                                           LostNodeCase{"partition", "n1", "bitfeed1"},
                                           LostNodeCase{"partition", "n2", "wavemold1"},
                                           LostNodeCase{"partition", "n3", "symdump1"}),
                         [](const auto& info) {
                           return std::string(info.param.fault) + "_" + info.param.node;
                         });

}  // namespace
