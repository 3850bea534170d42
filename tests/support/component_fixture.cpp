/*
 * Starts the programs under test as child processes that share one naming service, and finds each
 * through the name it binds there. launch builds on start and waits for the binding, launch_chain
 * wires three launched components together, and release ends one and reports its exit status.
 */
#include "tests/support/component_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "support/kill_and_reap.h"

namespace testing_support {

NamingService* ComponentTest::naming_ = nullptr;

std::string program_path(const std::string& name) {
  return std::string(CHAIN_BIN_DIR) + "/" + name;
}

// The process id keeps parallel test runs apart and the counter keeps names within one run apart,
// as in wavemold-4711-2.
std::string unique_name(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

void ComponentTest::SetUpTestSuite() {
  // Runs once for each suite, so later suites find the service already there and reuse it.
  if (naming_ != nullptr) return;
  naming_ = new NamingService;  // shared by every suite of the binary
  std::atexit([] {
    delete naming_;  // stops the omniNames this binary started
    naming_ = nullptr;
  });
}

void ComponentTest::TearDownTestSuite() {}

std::unique_ptr<ChildProcess> ComponentTest::start(
    const std::string& program, const std::vector<std::string>& args, int debug_level,
    std::vector<std::pair<std::string, std::string>> extra_env) {
  extra_env.push_back(naming().init_ref());
  extra_env.emplace_back("SCA_DEBUG_LEVEL", std::to_string(debug_level));
  return std::make_unique<ChildProcess>(program_path(program), args, extra_env);
}

ComponentTest::Launched ComponentTest::launch(
    const std::string& program, int debug_level,
    std::vector<std::pair<std::string, std::string>> extra_env) {
  Launched component;
  component.name = unique_name(program);
  component.process =
      start(program, {"DCE:" + component.name, component.name}, debug_level, extra_env);
  component.resource = wait_for_resource(naming().corbaloc(), component.name);
  // The failure is not fatal here, so the caller gets a component with a nil reference back.
  if (CORBA::is_nil(component.resource)) {
    ADD_FAILURE() << program << " did not bind " << component.name;
  }
  return component;
}

ComponentTest::Chain ComponentTest::launch_chain() {
  // Braced initialisation runs left to right, so the receivers are up before the feed is launched.
  Chain chain{launch("symdump"), launch("wavemold"), launch("bitfeed")};
  CORBA::Object_var printer_in = chain.printer.resource->getPort("in");
  CORBA::Object_var shaper_in = chain.shaper.resource->getPort("dataIn");
  connect(chain.shaper.resource, "samplesOut", printer_in, "shaper-printer");
  connect(chain.feed.resource, "dataOut", shaper_in, "feed-shaper");
  return chain;
}

std::optional<int> ComponentTest::release(Launched& component) {
  component.resource->releaseObject();
  // Empty if the process has not ended within 10 s, which a comparison with 0 also reports as a
  // failure.
  return component.process->wait_exit(10s);
}

void ComponentTest::EndNode::operator()(ChildProcess* node) const {
  support::kill_and_reap(*node, 10s);  // a node ends its programs on SIGTERM
  delete node;
}

ComponentTest::NodeProcess ComponentTest::start_node(
    const std::string& name, std::vector<std::pair<std::string, std::string>> extra_env,
    std::vector<std::string> options) {
  // The caller's options come first and the node's name stays last.
  options.insert(options.end(), {"--naming", naming().corbaloc(), name});
  // Owned from here on, so the node is ended by its deleter even when it never binds.
  NodeProcess node(new ChildProcess(program_path("chainnode"), options, extra_env));
  CF::Resource_var resource = wait_for_resource(naming().corbaloc(), name);
  if (CORBA::is_nil(resource)) {
    ADD_FAILURE() << "chainnode did not bind " << name << ": "
                  << ::testing::PrintToString(node->err_lines());
  }
  return node;
}

}  // namespace testing_support
