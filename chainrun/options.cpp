#include "chainrun/options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/command_line.h"
#include "support/numbers.h"

namespace chainrun {

const char* const kHelp =
    "Usage: chainrun [options] [WAVEFORM]\n"
    "Deploys and runs an SCA waveform (by default the shipped bitfeed -> wavemold -> symdump\n"
    "chain, bitchain): launches each component, waits for its naming binding, initializes,\n"
    "configures, connects and starts them; at the end stops, disconnects and releases them.\n"
    "WAVEFORM is a SAD file, or the name of one in the profile folders\n"
    "(waveforms/NAME.sad.xml). Ctrl-C, SIGTERM or SIGHUP ends the run in order.\n"
    "\n"
    "Options:\n"
    "  --naming corbaloc::HOST:PORT/NameService   use this naming service (default: start a\n"
    "                              private omniNames on a free loopback port)\n"
    "  --attach                    drive components already bound in --naming instead of\n"
    "                              launching them (they are stopped and disconnected, not "
    "released)\n"
    "  --node INSTANCE=NODE_NAME   launch INSTANCE (usage name or instantiation id) through the\n"
    "                              chainnode bound as NODE_NAME in --naming; may be repeated\n"
    "  --node-default NODE_NAME    launch every instance not placed by --node there (default:\n"
    "                              instances not placed run on this host)\n"
    "  --set INSTANCE.PROPERTY=VALUE   override a property (usage name or instantiation id;\n"
    "                              property name or id); may be repeated\n"
    "  --frames N                  stop after every printer has printed N packets\n"
    "  --seconds S                 stop after S seconds\n"
    "  --output FILE               write the sample lines to FILE instead of standard output\n"
    "                              (a second printer's to FILE.<usage name>, and so on)\n"
    "  --plot FILE.svg|FILE.png    draw the first frames, an eye diagram and the spectrum\n"
    "  --scope [HOST:PORT]         watch the printer's input live in a browser (chainscope);\n"
    "                              prints the page's URL (default 127.0.0.1, a free port)\n"
    "  --debug N                   SCA_DEBUG_LEVEL for the components launched here (3: trace\n"
    "                              lines)\n"
    "  --bind-timeout MS           how long each component may take to bind (default 10000)\n"
    "  --profiles DIR              also look for profiles in DIR; may be repeated\n"
    "  --verbose                   also pass on the components' standard output lines\n"
    "                              (their configure listing); their standard error lines\n"
    "                              and failures are always passed on\n"
    "  --help                      print this text and exit\n"
    "  --version                   print the version and the omniORB version and exit\n"
    "\n"
    "Files:\n"
    "  PREFIX/share/scachain       the installed profiles, for programs in PREFIX/bin:\n"
    "                              waveforms/*.sad.xml and COMPONENT/profile/*.xml\n"
    "A waveform given by name is looked for in the installed profiles beside the\n"
    "program, then in the source tree it was built from (not in packaged builds),\n"
    "then in each folder of SCACHAIN_PROFILE_PATH, then in each --profiles DIR. A SAD's\n"
    "references to component profiles are relative to the SAD itself.\n"
    "\n"
    "Environment:\n"
    "  SCACHAIN_PROFILE_PATH       extra profile folders, separated by ':'\n"
    "\n"
    "Exit status:\n"
    "  0                           the run ended as asked (a run without --frames or\n"
    "                              --seconds also when a signal ends it)\n"
    "  1                           a profile, an option, an output or the run failed (one\n"
    "                              line on standard error says what)\n"
    "  130, 143, 129               SIGINT, SIGTERM or SIGHUP stopped the run before its\n"
    "                              --frames or --seconds\n";

namespace {

// Longest bind wait accepted: an hour.
constexpr int kMaxBindTimeoutMs = 3600 * 1000;

double positive_seconds(const std::string& text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || error != std::errc{} || stop != end || !(seconds > 0) ||
      !std::isfinite(seconds))
    throw std::invalid_argument("--seconds " + text + ": expected a positive number");
  return seconds;
}

// --scope takes an address only when the next argument is HOST:PORT (not a waveform).
std::string scope_address(int& i, int argc, char* argv[]) {
  if (i + 1 >= argc || argv[i + 1][0] == '-') return "";
  const std::string_view next = argv[i + 1];
  if (next.find(':') == std::string_view::npos || next.ends_with(".xml")) return "";
  return argv[++i];
}

// Options that only make sense together, checked once all are read.
void check_combinations(const Options& options) {
  if (options.attach && !options.naming) throw std::invalid_argument("--attach needs --naming");
  const bool placed = !options.nodes.empty() || options.default_node;
  if (placed && options.attach)
    throw std::invalid_argument(
        "--node places components that chainrun launches: not with --attach");
  if (placed && !options.naming)
    throw std::invalid_argument("--node needs --naming, the naming service the nodes are bound in");
}

}  // namespace

Options parse_options(int argc, char* argv[], const std::filesystem::path& default_sad) {
  Options options;
  options.sad = default_sad;
  bool sad_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--profiles") {
      options.profile_folders.emplace_back(support::option_value(i, argc, argv));
    } else if (arg == "--naming") {
      options.naming = support::naming_reference(support::option_value(i, argc, argv));
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--attach") {
      options.attach = true;
    } else if (arg == "--node") {
      options.nodes.push_back(support::option_value(i, argc, argv));
    } else if (arg == "--node-default") {
      options.default_node = support::option_value(i, argc, argv);
      if (options.default_node->empty()) throw std::invalid_argument("--node-default needs a name");
    } else if (arg == "--set") {
      options.settings.push_back(support::option_value(i, argc, argv));
    } else if (arg == "--frames") {
      options.frames = support::option_number<std::uint64_t>(
          arg, support::option_value(i, argc, argv), 1, std::numeric_limits<std::uint64_t>::max());
    } else if (arg == "--seconds") {
      options.seconds = positive_seconds(support::option_value(i, argc, argv));
    } else if (arg == "--output") {
      options.output = support::option_value(i, argc, argv);
    } else if (arg == "--plot") {
      options.plot = support::option_value(i, argc, argv);
    } else if (arg == "--scope") {
      options.scope = scope_address(i, argc, argv);
    } else if (arg == "--bind-timeout") {
      options.bind_timeout_ms =
          support::option_number(arg, support::option_value(i, argc, argv), 1, kMaxBindTimeoutMs);
    } else if (arg == "--debug") {
      options.debug_level = support::option_number(arg, support::option_value(i, argc, argv), 0, 9);
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg + " (see --help)");
    } else if (!sad_given) {
      options.sad = arg;
      sad_given = true;
    } else {
      throw std::invalid_argument("more than one waveform given: " + arg);
    }
  }
  check_combinations(options);
  return options;
}

}  // namespace chainrun
