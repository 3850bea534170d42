// The chain across hosts: the naming service, each component and the launcher
// each in a network namespace of its own, joined by veth links to a bridge in
// a namespace of its own, every program listening on its own address. Runs
// only where network namespaces may be created (as root); skipped otherwise.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "bitfeed/frame.h"
#include "tests/support/component_fixture.h"
#include "wavemold/shaping.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Network namespaces "hosts" on 10.213.N.0/24 behind one bridge; removed at destruction.
class TestNetwork {
 public:
  explicit TestNetwork(const std::vector<std::string>& hosts)
      : prefix_("scn" + std::to_string(getpid() % 100000)),
        subnet_("10.213." + std::to_string(getpid() % 250) + ".") {
    ok_ = run("ip netns add " + bridge_ns()) == 0 &&
          run("ip -n " + bridge_ns() + " link add br0 type bridge") == 0 &&
          run("ip -n " + bridge_ns() + " link set br0 up") == 0;
    for (std::size_t i = 0; ok_ && i < hosts.size(); ++i) {
      const std::string ns = prefix_ + "-" + hosts[i];
      const std::string outer = prefix_ + "v" + std::to_string(i);
      const std::string address = subnet_ + std::to_string(i + 1);
      ok_ = run("ip netns add " + ns) == 0 &&
            run("ip link add " + outer + " type veth peer name eth0 netns " + ns) == 0 &&
            run("ip link set " + outer + " netns " + bridge_ns()) == 0 &&
            run("ip -n " + bridge_ns() + " link set " + outer + " master br0 up") == 0 &&
            run("ip -n " + ns + " addr add " + address + "/24 dev eth0") == 0 &&
            run("ip -n " + ns + " link set eth0 up") == 0 &&
            run("ip -n " + ns + " link set lo up") == 0;
      namespaces_.push_back(ns);
      addresses_[hosts[i]] = address;
    }
  }
  ~TestNetwork() {
    for (const auto& ns : namespaces_) run("ip netns del " + ns);
    run("ip netns del " + bridge_ns());
  }
  bool ok() const { return ok_; }
  std::string address(const std::string& host) const { return addresses_.at(host); }
  std::string ns(const std::string& host) const { return prefix_ + "-" + host; }

 private:
  std::string bridge_ns() const { return prefix_ + "-switch"; }
  std::string prefix_, subnet_;
  bool ok_ = false;
  std::vector<std::string> namespaces_;
  std::map<std::string, std::string> addresses_;
};

std::unique_ptr<ChildProcess> in_host(const TestNetwork& net, const std::string& host,
                                      const std::string& program, std::vector<std::string> args,
                                      std::vector<std::pair<std::string, std::string>> env) {
  args.insert(args.begin(), {"netns", "exec", net.ns(host), program});
  env.emplace_back("ORBendPoint", "giop:tcp:" + net.address(host) + ":");
  return std::make_unique<ChildProcess>("/usr/sbin/ip", args, env);
}

TEST(MultiHost, ChainAcrossNamespacesGivesTheSingleHostSamples) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
  if (!fs::exists("/usr/sbin/ip")) GTEST_SKIP() << "iproute2 (ip) is not installed";
  const TestNetwork net({"naming", "feed", "shape", "print", "control"});
  if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be created here";

  // omniNames on the naming host's own address.
  char pattern[] = "/tmp/multihost-naming-XXXXXX";
  const fs::path data = mkdtemp(pattern);
  const std::string port = "2809";
  const std::string corbaloc = "corbaloc::" + net.address("naming") + ":" + port + "/NameService";
  auto naming = std::make_unique<ChildProcess>(
      "/usr/sbin/ip",
      std::vector<std::string>{"netns", "exec", net.ns("naming"), "/usr/bin/omniNames", "-start",
                               port, "-always", "-datadir", data.string(), "-ORBendPoint",
                               "giop:tcp:" + net.address("naming") + ":" + port});

  const std::vector<std::pair<std::string, std::string>> env = {
      {"ORBInitRef", "NameService=" + corbaloc}, {"SCA_DEBUG_LEVEL", "0"}};
  const std::string tag = std::to_string(getpid());
  std::vector<std::unique_ptr<ChildProcess>> components;
  const std::vector<std::tuple<std::string, std::string, std::string>> placed = {
      {"print", "symdump", "symdump1"},
      {"shape", "wavemold", "wavemold1"},
      {"feed", "bitfeed", "bitfeed1"}};
  for (const auto& [host, program, usage] : placed) {
    // omniNames needs a moment; a component that finds no naming service exits 1 and is started
    // again.
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto process =
          in_host(net, host, program_path(program), {"DCE:" + usage + "-" + tag, usage}, env);
      if (!process->wait_exit(1s)) {
        components.push_back(std::move(process));
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_EQ(components.size(), 3u) << "every component binds in the naming namespace";

  const fs::path output = data / "samples.txt";
  auto chainrun =
      in_host(net, "control", program_path("chainrun"),
              {"--attach", "--naming", corbaloc, "--frames", "1", "--output", output.string()}, {});
  ASSERT_EQ(chainrun->wait_exit(60s), 0) << ::testing::PrintToString(chainrun->err_lines());

  std::vector<std::uint8_t> frame(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(frame.data());
  std::vector<std::int16_t> samples(frame.size() * 8);
  wavemold::shape_symbols_reference(frame, 2047, -2047, 1, 8, samples);
  std::ifstream in(output);
  std::size_t index = 0;
  for (std::string line; std::getline(in, line); ++index) {
    ASSERT_LT(index, samples.size());
    ASSERT_EQ(line, "Symbol " + std::to_string(index) + ": " + std::to_string(samples[index]))
        << "line " << index;
  }
  EXPECT_EQ(index, samples.size()) << "one whole frame across the namespaces";

  std::printf("across hosts: naming %s, bitfeed %s, wavemold %s, symdump %s, chainrun %s\n",
              net.address("naming").c_str(), net.address("feed").c_str(),
              net.address("shape").c_str(), net.address("print").c_str(),
              net.address("control").c_str());
  components.clear();  // killed; their namespaces go with the network
  naming.reset();
  fs::remove_all(data);
}

}  // namespace
