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
#include "framework/corba_error.h"
#include "framework/orb.h"
#include "framework/servant_ownership.h"
#include "framework/version.h"
#include "support/command_line.h"
#include "support/line_output.h"
#include "support/paths.h"
#include "support/standard_streams.h"
#include "support/stop_flag.h"

namespace {

constexpr const char* kHelp =
    "Usage: chainnode [--naming corbaloc::HOST:PORT/NameService] NODE_NAME\n"
    "\n"
    "Binds a CF::ExecutableDevice under NODE_NAME in the naming service and starts the\n"
    "component programs beside chainnode (bitfeed, symdump, wavemold) on this host when a\n"
    "deployer calls execute; chainrun --node INSTANCE=NODE_NAME places components on it.\n"
    "\n"
    "options:\n"
    "  --naming corbaloc::HOST:PORT/NameService   the naming service (default: ORBInitRef\n"
    "                              from the environment or omniORB's configuration)\n"
    "  --help                      this text\n"
    "  --version                   print the version and the omniORB version and exit\n"
    "\n"
    "The node listens where ORBendPoint says (default: loopback only) and starts its\n"
    "programs on the same host. Anyone who can reach that endpoint can start these\n"
    "programs here. Each program's standard error lines go to the node's standard error,\n"
    "prefixed with its usage name. releaseObject, SIGTERM, SIGINT or SIGHUP end the node\n"
    "and every program it started. Exit status 0 after an orderly end, 1 on failure.\n";

struct Options {
  std::optional<std::string> naming;
  std::string node_name;
  bool help = false;
  bool version = false;
};

Options parse_options(int argc, char* argv[]) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--naming") {
      options.naming = support::naming_reference(support::option_value(i, argc, argv));
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg + " (see --help)");
    } else if (options.node_name.empty()) {
      if (const std::string problem = chainnode::argument_problem(arg); !problem.empty())
        throw std::invalid_argument("node name \"" + chainnode::shown(arg) + "\" " + problem);
      options.node_name = arg;
    } else {
      throw std::invalid_argument("more than one node name given: " + chainnode::shown(arg));
    }
  }
  if (!options.help && !options.version && options.node_name.empty())
    throw std::invalid_argument("no node name given (see --help)");
  return options;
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

int fail(const std::string& prefix, const std::string& what) {
  support::write_error_line(prefix + ": " + what);
  return 1;
}

// Serves until releaseObject or a signal; returns the exit status.
int run_node(const Options& options) {
  const std::string prefix = "chainnode " + options.node_name;
  if (options.naming) setenv("ORBInitRef", ("NameService=" + *options.naming).c_str(), 1);
  chainnode::ComponentProcesses::Settings settings;
  settings.log_prefix = prefix;
  settings.programs = support::own_directory();
  settings.environment = program_environment();

  scaSupport::ORB* orb = new scaSupport::ORB;  // the process's ORB, for the rest of its life
  chainnode::ComponentProcesses processes(settings);
  auto* servant = new chainnode::Node_i("chainnode:" + options.node_name + "@" + host_name(),
                                        options.node_name, settings.programs, processes);
  sca::ActivatedServant<chainnode::Node_i> active(servant);
  const CORBA::Object_var reference = active.reference();
  support::install_stop_flag();  // from here a signal ends the node in order
  orb->bind_object_to_name(reference.in(), options.node_name.c_str());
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
    orb->unbind_name(options.node_name.c_str());
  } catch (const scaSupport::NamingError& error) {
    status = fail(prefix, error.what());
  }
  support::write_error_line(prefix + ": ended" +
                            (support::stop_signal != 0
                                 ? " on signal " + std::to_string(support::stop_signal.load())
                                 : std::string(" by releaseObject")));
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  support::ensure_standard_streams();
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::exception& error) {
    return fail("chainnode", error.what());
  }
  if (options.help || options.version) {
    std::fputs(options.help ? kHelp : sca::version_text("chainnode").c_str(), stdout);
    return 0;
  }
  const std::string prefix = "chainnode " + options.node_name;
  int status = 1;
  try {
    status = run_node(options);
    scaSupport::ORB::orb->shutdown(true);
  } catch (const scaSupport::NamingError& error) {
    status = fail(prefix, error.what());
  } catch (const CORBA::TRANSIENT& error) {
    status = fail(prefix, sca::describe(error) +
                              ": a CORBA peer could not be reached (is "
                              "omniNames running?)");
  } catch (const CORBA::Exception& error) {
    status = fail(prefix, "CORBA exception " + sca::describe(error));
  } catch (const std::exception& error) {
    status = fail(prefix, error.what());
  }
  // Skip static destructors: the ORB's threads may still be about.
  std::_Exit(status);
}
