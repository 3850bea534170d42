// chainnode: one per host. Binds a CF::ExecutableDevice under its node name
// and starts the chain's component programs on this host when a deployer
// (chainrun --node) asks; they all end when the node does.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "chainnode/component_processes.h"
#include "chainnode/execute_checks.h"
#include "chainnode/node.h"
#include "framework/naming_reference.h"
#include "framework/orb.h"
#include "framework/servant_ownership.h"
#include "framework/tool_main.h"
#include "support/option_table.h"
#include "support/line_output.h"
#include "support/paths.h"
#include "support/standard_streams.h"
#include "support/stop_signals.h"

namespace {

const char* const kDescription =
    "Binds a CF::ExecutableDevice under NODE_NAME in the naming service and starts the\n"
    "component programs beside chainnode (bitfeed, symdump, wavemold) on this host when a\n"
    "deployer calls execute; chainrun --node INSTANCE=NODE_NAME or --nodes places components on\n"
    "it. query answers, read-only, what the node offers: node::processor_name (this build's\n"
    "processor), node::os_name, node::processor_cores, node::load_average, node::free_memory,\n"
    "node::programs_running and node::max_programs.";

const char* const kFooter =
    "The node listens where ORBendPoint says (default: loopback only) and starts its\n"
    "programs on the same host. Anyone who can reach that endpoint can start these\n"
    "programs here, up to --max-programs at a time. Each program's standard error lines\n"
    "go to the node's standard error, prefixed with its usage name. releaseObject,\n"
    "SIGTERM, SIGINT or SIGHUP end the node and every program it started. Exit status 0\n"
    "after an orderly end, 1 on failure.\n";

// More programs than one chain runs, few enough that a caller looping on
// execute cannot fill the host's process table.
constexpr std::size_t kDefaultMaxPrograms = 32;
constexpr std::size_t kMostPrograms = 4096;

struct Options {
  std::optional<std::string> naming;
  std::string node_name;
  std::size_t max_programs = kDefaultMaxPrograms;
};

void declare(support::OptionTable& table, Options& options) {
  table
      .option("--naming", "corbaloc::HOST:PORT/NameService",
              "the naming service (default: ORBInitRef from the environment or omniORB's "
              "configuration)",
              [&options](const std::string& text) {
                options.naming = sca::naming_reference(text);
              })
      .number<std::size_t>("--max-programs", options.max_programs, "N", 1, kMostPrograms,
                           "most programs running at once; execute refuses more")
      .footer(kFooter);
}

// The node name, the one operand.
std::string node_name(const std::vector<std::string>& operands) {
  if (operands.empty()) throw std::invalid_argument("no node name given (see --help)");
  if (operands.size() > 1)
    throw std::invalid_argument("more than one node name given: " + chainnode::shown(operands[1]));
  if (const std::string problem = chainnode::argument_problem(operands[0]); !problem.empty())
    throw std::invalid_argument("node name \"" + chainnode::shown(operands[0]) + "\" " + problem);
  return operands[0];
}

// The endpoint a started program listens on: the node's own host, any port.
// Without ORBendPoint both stay on loopback.
std::vector<std::pair<std::string, std::string>> program_environment() {
  const char* endpoint = std::getenv("ORBendPoint");
  if (endpoint == nullptr) return {};
  const std::string text = endpoint;
  const std::string scheme = "giop:tcp:";
  const auto last_colon = text.rfind(':');
  if (text.rfind(scheme, 0) != 0 || last_colon < scheme.size())
    throw std::invalid_argument("ORBendPoint " + chainnode::shown(text) +
                                ": a node needs giop:tcp:HOST:PORT (or giop:tcp:HOST:)");
  const std::string host = text.substr(scheme.size(), last_colon - scheme.size());
  return {{"ORBendPoint", scheme + host + ":"}};
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// Serves until releaseObject or a signal; returns the exit status.
int run_node(const Options& options, sca::ToolEntry& entry) {
  const std::string prefix = "chainnode " + options.node_name;
  if (options.naming) setenv("ORBInitRef", ("NameService=" + *options.naming).c_str(), 1);
  chainnode::ComponentProcesses::Settings settings;
  settings.log_prefix = prefix;
  settings.programs = support::own_directory();
  settings.environment = program_environment();
  settings.max_programs = options.max_programs;

  support::block_stop_signals();  // before the ORB's threads, so that none of them takes one
  scaSupport::ORB& orb = entry.start_orb();  // after ORBInitRef is set

  chainnode::ComponentProcesses processes(settings);
  auto* servant = new chainnode::Node_i("chainnode:" + options.node_name + "@" + host_name(),
                                        options.node_name, settings.programs, processes);
  sca::ActivatedServant<chainnode::Node_i> active(servant);
  const CORBA::Object_var reference = active.reference();
  support::record_stop_signals();  // from here a signal ends the node in order
  orb.bind_object_to_name(reference.in(), options.node_name.c_str());
  support::write_error_line(prefix + ": bound in the naming service at " +
                            scaSupport::ORB::naming_address() + "; starts programs from " +
                            settings.programs.string());

  // The node refuses new work before it ends what it started.
  processes.serve([&] {
    if (support::stop_signal != 0) servant->shut_down();
    return servant->ending();
  });
  int status = 0;
  try {
    orb.unbind_name(options.node_name.c_str());
  } catch (const scaSupport::NamingError& error) {
    support::write_error_line(prefix + ": " + error.what());
    status = 1;
  }
  support::write_error_line(prefix + ": ended" +
                            (support::stop_signal != 0
                                 ? " on signal " + std::to_string(support::stop_signal.load())
                                 : std::string(" by releaseObject")));
  scaSupport::ORB::orb->shutdown(true);
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  sca::tool_main("chainnode", [&](sca::ToolEntry& entry) {
    Options options;
    support::OptionTable table("chainnode", "[options] NODE_NAME", kDescription);
    declare(table, options);
    table.parse(argc, argv);
    if (table.help_asked()) return entry.print(table.help());
    if (table.version_asked()) return entry.print_version();
    options.node_name = node_name(table.operands());
    entry.set_prefix("chainnode " + options.node_name);
    return run_node(options, entry);
  });
}
