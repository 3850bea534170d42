/*
 * Builds a network out of ip commands: a namespace holding the bridge br0, and one namespace per
 * host whose eth0 is tied to that bridge by a veth pair. The constructor stops at the first host
 * that fails and leaves ok_ false, so a test must ask ok() before it starts programs with in_host.
 */
#include "tests/support/test_network.h"

#include <unistd.h>

#include <cstdlib>

namespace testing_support {

namespace {

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

// The pid in the names and the subnet keeps test programs running side by side apart in the usual
// case: pid 4711 gives the prefix scn4711 and, as 4711 % 250 is 211, the subnet 10.213.211.
TestNetwork::TestNetwork(const std::vector<std::string>& hosts)
    : prefix_("scn" + std::to_string(getpid() % 100000)),
      subnet_("10.213." + std::to_string(getpid() % 250) + ".") {
  ok_ = run("ip netns add " + bridge_ns()) == 0 &&
        run("ip -n " + bridge_ns() + " link add br0 type bridge") == 0 &&
        run("ip -n " + bridge_ns() + " link set br0 up") == 0;
  for (std::size_t i = 0; ok_ && i < hosts.size(); ++i) {
    const std::string ns = prefix_ + "-" + hosts[i];
    // Linux allows an interface name 15 characters; five digits of pid and a host number of two
    // make 11, as in scn99999v12.
    const std::string outer = prefix_ + "v" + std::to_string(i);
    const std::string address = subnet_ + std::to_string(i + 1);
    ok_ = run("ip netns add " + ns) == 0 &&
          run("ip link add " + outer + " type veth peer name eth0 netns " + ns) == 0 &&
          run("ip link set " + outer + " netns " + bridge_ns()) == 0 &&
          run("ip -n " + bridge_ns() + " link set " + outer + " master br0 up") == 0 &&
          run("ip -n " + ns + " addr add " + address + "/24 dev eth0") == 0 &&
          run("ip -n " + ns + " link set eth0 up") == 0 &&
          run("ip -n " + ns + " link set lo up") == 0;
    // Noted even when a command above failed, so that the destructor also removes a half-built
    // host.
    namespaces_.push_back(ns);
    addresses_[hosts[i]] = address;
  }
}

TestNetwork::~TestNetwork() {
  for (const auto& ns : namespaces_) run("ip netns del " + ns);
  run("ip netns del " + bridge_ns());
}

// A host that the network does not have makes address() throw std::out_of_range before anything is
// started.
std::unique_ptr<ChildProcess> in_host(const TestNetwork& net, const std::string& host,
                                      const std::string& program, std::vector<std::string> args,
                                      std::vector<std::pair<std::string, std::string>> env) {
  args.insert(args.begin(), {"netns", "exec", net.ns(host), program});
  // The empty port after the last colon leaves the choice of port to the system.
  env.emplace_back("ORBendPoint", "giop:tcp:" + net.address(host) + ":");
  return std::make_unique<ChildProcess>("/usr/sbin/ip", args, env);
}

}  // namespace testing_support
