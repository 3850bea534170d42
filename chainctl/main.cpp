// chainctl: inspects and steers components that are already running, through
// the naming service and the standard CF interfaces.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chainctl/commands.h"
#include "framework/corba_error.h"
#include "framework/orb.h"
#include "framework/version.h"
#include "support/line_output.h"
#include "support/numbers.h"
#include "support/standard_streams.h"

namespace {

const char* const kHelp =
    "Usage: chainctl [options] VERB [ARGUMENTS]\n"
    "\n"
    "Lists, inspects and steers SCA components bound in a naming service.\n"
    "\n"
    "verbs:\n"
    "  list                         every bound name: identifier, interface, address, and\n"
    "                               whether it answers (live, stale, does not answer)\n"
    "  show NAME                    properties with their values (names, units and ranges\n"
    "                               from the PRF), ports with interface, connections and\n"
    "                               statistics\n"
    "  set NAME PROPERTY=VALUE...   configure by property name or id\n"
    "  start NAME | stop NAME | release NAME\n"
    "  connect USES_NAME.PORT PROVIDES_NAME.PORT [ID]   (default ID: USES->PROVIDES)\n"
    "  disconnect USES_NAME.PORT ID\n"
    "  watch NAME...                the ports' traffic, refreshed in place on a terminal,\n"
    "                               one line per refresh otherwise\n"
    "\n"
    "options:\n"
    "  --naming corbaloc::HOST:PORT/NameService   the naming service (default: ORBInitRef\n"
    "                               in the environment, or omniORB's configuration)\n"
    "  --prf FILE                   the PRF that names the properties; may be repeated\n"
    "                               (default: the installed profiles)\n"
    "  --profiles DIR               also look for installed profiles in DIR; may be\n"
    "                               repeated\n"
    "  --json                       list and show print JSON\n"
    "  --interval S                 watch: seconds between refreshes (default 1)\n"
    "  --count N                    watch: stop after N refreshes (default 0: until Ctrl-C)\n"
    "  --timeout MS                 longest wait for any one answer (default 5000)\n"
    "  --help                       print this text and exit\n"
    "  --version                    print the version and the omniORB version and exit\n"
    "\n"
    "Files:\n"
    "  PREFIX/share/scachain        the installed profiles: COMPONENT/profile/*.prf.xml.\n"
    "The PRF of a component is the one among them that declares the most of the\n"
    "property ids it answers. They are looked for beside the program, then in the\n"
    "source tree it was built from (not in packaged builds), then in each folder of\n"
    "SCACHAIN_PROFILE_PATH, then in each --profiles DIR.\n"
    "\n"
    "Exit status 0, or 1 with one line on standard error saying what failed.\n";

std::string value_of(int& i, int argc, char* argv[]) {
  const std::string option = argv[i];
  if (i + 1 >= argc) throw chainctl::Failure(option + " needs a value");
  return argv[++i];
}

double seconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= 0.01 && value <= 3600))
    throw chainctl::Failure(option + " " + text + ": expected seconds from 0.01 to 3600");
  return value;
}

chainctl::Options parse_options(int argc, char* argv[]) {
  chainctl::Options options;
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (operands_only || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (options.verb.empty())
        options.verb = arg;
      else
        options.operands.push_back(arg);
    } else if (arg == "--") {
      operands_only = true;
    } else if (arg == "--naming") {
      options.naming = value_of(i, argc, argv);
    } else if (arg == "--profiles") {
      options.profile_folders.emplace_back(value_of(i, argc, argv));
    } else if (arg == "--prf") {
      options.prf_files.emplace_back(value_of(i, argc, argv));
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--interval") {
      options.interval_seconds = seconds(arg, value_of(i, argc, argv));
    } else if (arg == "--count") {
      options.count =
          support::option_number<std::uint64_t>(arg, value_of(i, argc, argv), 0, 1u << 30);
    } else if (arg == "--timeout") {
      options.timeout_ms = support::option_number(arg, value_of(i, argc, argv), 1, 3600 * 1000);
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      throw chainctl::Failure("unknown option " + arg + " (chainctl --help lists them)");
    }
  }
  if (options.verb.empty() && !options.help && !options.version)
    throw chainctl::Failure("no verb given (chainctl --help lists them)");
  return options;
}

int fail(const std::string& what) {
  support::write_error_line("chainctl: " + what);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  support::ensure_standard_streams();
  int status = 0;
  try {
    const chainctl::Options options = parse_options(argc, argv);
    if (options.help) {
      std::fputs(kHelp, stdout);
    } else if (options.version) {
      std::fputs(sca::version_text("chainctl").c_str(), stdout);
    } else {
      new scaSupport::ORB;  // the process's ORB, for the rest of its life
      chainctl::run(options);
    }
  } catch (const chainctl::Failure& error) {
    status = fail(error.what());
  } catch (const CORBA::Exception& error) {
    status = fail("CORBA exception " + sca::describe(error));
  } catch (const std::exception& error) {
    status = fail(error.what());
  }
  std::fflush(stdout);
  // Skip static destructors: the ORB's threads may still be about.
  std::_Exit(status);
}
