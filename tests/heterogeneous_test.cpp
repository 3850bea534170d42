// A domain of mixed builds: two nodes run this machine's 64-bit build, a third
// the 32-bit build inside the project's i386 chroot, each on a host (network
// namespace) of its own. A waveform whose shaper has only an x86
// implementation is placed by chainrun --nodes: the shaper lands on the
// 32-bit node, the rest on the 64-bit ones, and the samples equal the
// single-host run's. Without the fitting node, the run is refused before
// anything starts. Needs root, the namespaces and the chroot with its build
// (make test-i386 makes both); exits 77 otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/paths.h"
#include "tests/support/component_fixture.h"
#include "tests/support/sample_lines.h"
#include "tests/support/test_files.h"
#include "tests/support/test_network.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The chroot that scripts/test-i386.sh makes, with its build tree at /build.
fs::path i386_root() {
  if (const char* given = std::getenv("SCACHAIN_I386_ROOT"); given != nullptr && *given != '\0')
    return given;
  return fs::path(CHAIN_SOURCE_DIR) / "build-i386/root";
}
const fs::path kI386Programs = "/build/bin";  // inside the chroot

// Why this machine cannot run the test, or empty.
std::string missing_prerequisite() {
  if (geteuid() != 0) return "needs root for network namespaces, mounts and chroot";
  for (const char* tool :
       {"/usr/sbin/ip", "/usr/bin/unshare", "/usr/sbin/chroot", "/usr/bin/setarch"})
    if (!fs::exists(tool)) return std::string("no ") + tool + " here";
  const fs::path root = i386_root();
  std::error_code error;
  if (fs::equivalent(root, "/", error))
    return "runs inside the i386 chroot itself (the 64-bit build runs it from outside)";
  for (const char* program : {"chainnode", "bitfeed", "wavemold", "symdump"}) {
    const fs::path built = root / kI386Programs.relative_path() / program;
    if (::access(built.c_str(), X_OK) != 0)
      return "no 32-bit " + std::string(program) + " at " + built.string() +
             " (make test-i386 builds the chroot and its tree; SCACHAIN_I386_ROOT names another)";
  }
  return {};
}

bool has_line_with(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The shipped profiles, copied, with wavemold built for x86 alone.
class X86ShaperProfiles {
 public:
  X86ShaperProfiles() : root_(support::make_temp_directory("heterogeneous")) {
    const fs::path source = CHAIN_SOURCE_DIR;
    fs::create_directories(root_ / "waveforms");
    fs::copy_file(source / "waveforms/bitchain.sad.xml", root_ / "waveforms/bitchain.sad.xml");
    for (const char* component : {"bitfeed", "wavemold", "symdump"}) {
      fs::create_directories(root_ / component / "profile");
      fs::copy(source / component / "profile", root_ / component / "profile");
    }
    const fs::path spd = root_ / "wavemold/profile/wavemold.spd.xml";
    std::string text = read_file(spd);
    const auto first = text.find("  <implementation ");
    const auto second = text.find("  <implementation ", first + 1);
    text.erase(first, second - first);  // the x86_64 one
    write_file(spd, text);
  }
  ~X86ShaperProfiles() { fs::remove_all(root_); }
  fs::path sad() const { return root_ / "waveforms/bitchain.sad.xml"; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const std::vector<std::string> kHosts = {"naming", "n1", "n2", "n32", "control"};

class HeterogeneousTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = std::make_unique<TestNetwork>(kHosts);
    ASSERT_TRUE(net_->ok()) << "network namespaces cannot be created here";
    data_ = support::make_temp_directory("heterogeneous-naming");
    const std::string port = "2809";
    corbaloc_ = "corbaloc::" + net_->address("naming") + ":" + port + "/NameService";
    naming_ = in_host(*net_, "naming", "/usr/bin/omniNames",
                      {"-start", port, "-always", "-datadir", data_.string(), "-ORBendPoint",
                       "giop:tcp:" + net_->address("naming") + ":" + port});
    for (const char* node : {"n1", "n2"}) {
      start_node(node, [&] {
        return in_host(*net_, node, program_path("chainnode"), {"--naming", corbaloc_, node});
      });
      if (HasFatalFailure()) return;
    }
    start_node("n32", [&] { return i386_node("n32"); });
  }

  void TearDown() override {
    nodes_.clear();
    naming_.reset();
    if (!data_.empty()) fs::remove_all(data_);
  }

  // chainnode of the chroot's 32-bit build, on host: /proc, /dev and /tmp
  // mounted for it in a mount namespace of its own, gone when it ends.
  std::unique_ptr<ChildProcess> i386_node(const std::string& host) {
    const std::string root = i386_root().string();
    const std::string inside =
        "mount -t proc proc '" + root + "/proc' && mount --rbind /dev '" + root +
        "/dev' && mount -t tmpfs tmpfs '" + root + "/tmp' && exec setarch i686 chroot '" + root +
        "' /usr/bin/env -i PATH=/usr/bin:/bin ORBendPoint=giop:tcp:" + net_->address(host) + ": " +
        (kI386Programs / "chainnode").string() + " --naming " + corbaloc_ + " " + host;
    return in_host(*net_, host, "/usr/bin/unshare",
                   {"--mount", "--propagation", "private", "/bin/sh", "-c", inside});
  }

  // Started again while omniNames is not yet up (a node that finds none exits 1).
  void start_node(const std::string& name,
                  const std::function<std::unique_ptr<ChildProcess>()>& start) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto process = start();
      while (!process->wait_exit(0ms)) {
        if (process->wait_for_err_line(": bound in the naming service", 100ms)) {
          nodes_[name] = std::move(process);
          return;
        }
      }
      if (attempt == 49) ADD_FAILURE() << ::testing::PrintToString(process->err_lines());
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "chainnode " << name << " never bound";
  }

  std::unique_ptr<ChildProcess> in_control(const std::string& program,
                                           std::vector<std::string> args) {
    return in_host(*net_, "control", program_path(program), std::move(args));
  }

  std::unique_ptr<TestNetwork> net_;
  fs::path data_;
  std::string corbaloc_;
  std::unique_ptr<ChildProcess> naming_;
  std::map<std::string, std::unique_ptr<ChildProcess>> nodes_;
};

TEST_F(HeterogeneousTest, AnX86OnlyShaperRunsOnThe32BitNodeAndTheSamplesAreTheSame) {
  auto listed = in_control("chainctl", {"--naming", corbaloc_, "--json", "list"});
  ASSERT_EQ(listed->wait_exit(30s), 0) << ::testing::PrintToString(listed->err_lines());
  std::map<std::string, std::string> processors;
  for (const auto& entry : nlohmann::json::parse(listed->out_lines().at(0)))
    if (entry.contains("node")) processors[entry["name"]] = entry["node"]["processor"];
  EXPECT_EQ(processors, (std::map<std::string, std::string>{
                            {"n1", "x86_64"}, {"n2", "x86_64"}, {"n32", "x86"}}));

  const X86ShaperProfiles profiles;
  const fs::path across = profiles.root() / "across.txt";
  auto deployed =
      in_control("chainrun", {"--naming", corbaloc_, "--nodes", "n1,n2,n32", "--frames", "3",
                              "--output", across.string(), profiles.sad().string()});
  ASSERT_EQ(deployed->wait_exit(120s), 0) << ::testing::PrintToString(deployed->err_lines());
  const auto placed = deployed->err_lines();
  EXPECT_TRUE(has_line_with(placed, "wavemold1 on n32")) << ::testing::PrintToString(placed);
  // The others fit any node; the least loaded then leaves a 64-bit one a part.
  EXPECT_TRUE(has_line_with(placed, " on n1") || has_line_with(placed, " on n2"))
      << ::testing::PrintToString(placed);
  EXPECT_TRUE(has_line_with(nodes_["n32"]->err_lines(), "started wavemold1"))
      << ::testing::PrintToString(nodes_["n32"]->err_lines());

  const fs::path here = profiles.root() / "here.txt";
  auto local = in_control("chainrun", {"--frames", "3", "--output", here.string()});
  ASSERT_EQ(local->wait_exit(60s), 0) << ::testing::PrintToString(local->err_lines());
  const auto samples = file_lines(across);
  EXPECT_TRUE(samples == file_lines(here)) << "the samples equal the single-host run's";
  const auto frame = frame_lines(2047, -2047, 8);
  ASSERT_EQ(samples.size(), 3 * frame.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], frame[i % frame.size()]) << "line " << i;
}

TEST_F(HeterogeneousTest, WithoutAnX86NodeTheRunIsRefusedBeforeAnythingStarts) {
  const X86ShaperProfiles profiles;
  auto refused = in_control("chainrun",
                            {"--naming", corbaloc_, "--nodes", "n1,n2", "--frames", "1", "--output",
                             (profiles.root() / "s.txt").string(), profiles.sad().string()});
  EXPECT_EQ(refused->wait_exit(60s), 1);
  const auto errors = refused->err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0],
            "chainrun: cannot place wavemold1 (wavemold needs x86 Linux): n1: no matching "
            "processor (it is x86_64 Linux); n2: no matching processor (it is x86_64 Linux)");
  for (const auto& [name, node] : nodes_)
    EXPECT_FALSE(has_line_with(node->err_lines(), "started ")) << name << " started a program";
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::string why = missing_prerequisite(); !why.empty()) {
    std::printf("heterogeneous_test: skipped: %s\n", why.c_str());
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
