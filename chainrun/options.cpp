/*
 * Turns the command line into an Options value, and prints the help from the same declarations.
 * Both entry points build a table and pass it to declare, which binds each option to a field or to
 * a small callback; parse_options then runs the table and settles what a single option cannot:
 * whether the word after --scope was an address or the waveform, how many waveforms there are, and
 * which options contradict each other. The callbacks hold references to the caller's Options and
 * scope string, so both must stay alive while the table is used. Faults found here are thrown as
 * std::invalid_argument.
 */
#include "chainrun/options.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "framework/naming_reference.h"
#include "support/option_table.h"

namespace chainrun {

namespace {

const char* const kDescription =
    "Deploys and runs an SCA waveform (by default the shipped bitfeed -> wavemold -> symdump\n"
    "chain, bitchain): launches each component, waits for its naming binding, initializes,\n"
    "configures, connects and starts them; at the end stops, disconnects and releases them.\n"
    "WAVEFORM is a SAD file, or the name of one in the profile folders\n"
    "(waveforms/NAME.sad.xml). Ctrl-C, SIGTERM or SIGHUP ends the run in order.";

// Plain text: nothing in this file reads these variables, searches these folders or sets these
// exit codes, so a change of that behaviour has to be repeated here by hand.
const char* const kFooter =
    "Files:\n"
    "  PREFIX/share/scachain       the installed profiles, for programs in PREFIX/bin:\n"
    "                              waveforms/*.sad.xml and COMPONENT/profile/*.xml\n"
    "A waveform given by name is looked for in the installed profiles beside the\n"
    "program, then in the source tree it was built from (not in packaged builds),\n"
    "then in each folder of SCACHAIN_PROFILE_PATH, then in each --profiles DIR (each\n"
    "--domain DIR and SCACHAIN_DOMAIN folder before all of them). A SAD's references\n"
    "to component profiles are relative to the file that makes them; a name that\n"
    "begins with '/' (/wavemold/profile/wavemold.spd.xml) is a name in the domain\n"
    "roots: each --domain DIR, each SCACHAIN_DOMAIN folder, PREFIX/share/scachain,\n"
    "the source tree, the first that holds it winning (never a path of the host:\n"
    "'..' is refused).\n"
    "\n"
    "Environment:\n"
    "  SCACHAIN_PROFILE_PATH       extra profile folders, separated by ':'\n"
    "  SCACHAIN_DOMAIN             extra domain roots, separated by ':'\n"
    "\n"
    "Exit status:\n"
    "  0                           the run ended as asked (a run without --frames or\n"
    "                              --seconds also when a signal ends it; --check: the\n"
    "                              waveform is sound)\n"
    "  1                           a profile, an option, an output or the run failed, or\n"
    "                              --nodes found no node for a component (one line on\n"
    "                              standard error says what; with --check one line per\n"
    "                              fault)\n"
    "  130, 143, 129               SIGINT, SIGTERM or SIGHUP stopped the run before its\n"
    "                              --frames or --seconds\n";

// Longest bind wait accepted: an hour.
constexpr int kMaxBindTimeoutMs = 3600 * 1000;

// --scope takes an address only when its value is HOST:PORT; anything else
// given after it is the waveform.
bool is_scope_address(const std::string& text) {
  return !text.empty() && text[0] != '-' && text.find(':') != std::string::npos &&
         !text.ends_with(".xml");
}

// A --domain folder, passed on to the tools chainrun starts in a ':'-list.
std::filesystem::path domain_folder(const std::string& folder) {
  if (folder.empty()) throw std::invalid_argument("--domain needs a folder");
  // In a ':'-list a folder "/a:b" would be read back as two folders, "/a" and "b", so it is
  // refused before it gets into domain_roots.
  if (folder.find(':') != std::string::npos)
    throw std::invalid_argument("--domain " + folder + ": a folder name may not hold ':'");
  return folder;
}

// "n1,n2" -> {n1, n2}; "all" -> {} (every node bound).
std::vector<std::string> node_list(const std::string& text) {
  // The loop below never returns an empty list, because it refuses empty names; an empty result
  // can therefore stand for "all" without ambiguity.
  if (text == "all") return {};
  std::vector<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const auto comma = text.find(',', from);
    // For "n1,n2" the first round has from 0 and comma 2 and takes "n1"; the second has from 3 and
    // no comma. npos minus from is then far more than what is left, and substr cuts it to the end
    // of the text, giving "n2".
    const std::string name = text.substr(from, comma - from);
    // Refuses an empty text, a doubled comma and a trailing one: in "n1," from becomes 3, the
    // length of the text, where substr is still allowed and gives an empty name.
    if (name.empty())
      throw std::invalid_argument("--nodes " + text + ": expected NODE_NAME,NODE_NAME,... or all");
    // A repeated name is kept once, at its first place: "n2,n1,n2" gives {n2, n1}.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (comma == std::string::npos) return names;
    from = comma + 1;
  }
}

// Options that only make sense together, checked once all are read.
void check_combinations(const Options& options) {
  // The checks run from top to bottom and the first that fails throws, so their order decides
  // which message a command line with several faults gets.
  if (options.attach && !options.naming) throw std::invalid_argument("--attach needs --naming");
  // Both are optionals tested for presence, not content: "--nodes all" stores an empty list and
  // still counts as given.
  if (options.node_choice && options.default_node)
    throw std::invalid_argument(
        "--nodes and --node-default both place the instances --node leaves: give one");
  if (options.rate && !options.record)
    throw std::invalid_argument("--rate is the sample rate of a recording: give --record DIR too");
  // True once any of the three ways of placing an instance is used. The checks below share it, so
  // a new placement option must be added here too.
  const bool placed = !options.nodes.empty() || options.default_node || options.node_choice;
  if (placed && options.attach)
    throw std::invalid_argument(
        "--node places components that chainrun launches: not with --attach");
  // 0 is also the default, so an explicit "--zmq-subscribers 0" without --zmq-pub cannot be told
  // from leaving the option out and is accepted.
  if (options.zmq_subscribers != 0 && !options.zmq_pub)
    throw std::invalid_argument("--zmq-subscribers waits for subscribers of --zmq-pub: give it too");
  // Comes before the --naming check, so --restart-lost alone is told about the missing placement
  // first; once a placement is added, the check below asks for --naming as well.
  if (options.restart_lost && !placed)
    throw std::invalid_argument(
        "--restart-lost moves components placed on nodes: give --node or --nodes too");
  if (placed && !options.naming)
    throw std::invalid_argument("--node needs --naming, the naming service the nodes are bound in");
}

// The one table of chainrun's options: adding an option is one declaration here.
void declare(support::OptionTable& table, Options& options, std::string& scope) {
  // Options whose text fits a field are bound to it directly; those that need converting, a check
  // of their own or an optional to be set go through a callback, which may throw to refuse the
  // value. Defaults are the values the fields hold when this is called, since nothing is assigned
  // here.
  table
      .option("--naming", "corbaloc::HOST:PORT/NameService",
              "use this naming service (default: start a private omniNames on a free loopback "
              "port)",
              [&options](const std::string& text) {
                // The field gets the result of naming_reference, not the text as typed.
                options.naming = sca::naming_reference(text);
              })
      .flag("--attach", options.attach,
            "drive components already bound in --naming instead of launching them (they are "
            "stopped and disconnected, not released)")
      .texts("--node", options.nodes, "INSTANCE=NODE_NAME",
             "launch INSTANCE (usage name or instantiation id) through the chainnode bound as "
             "NODE_NAME in --naming")
      .flag("--restart-lost", options.restart_lost,
            "when a node stops answering, launch its components on another node (of --nodes, "
            "else of the run) and go on (default: end the run)")
      .option("--node-default", "NODE_NAME",
              "launch every instance not placed by --node there (default: instances not placed "
              "run on this host)",
              [&options](const std::string& name) {
                // An empty name would still set the optional, and check_combinations would then
                // count it as a placement.
                if (name.empty()) throw std::invalid_argument("--node-default needs a name");
                options.default_node = name;
              })
      .option("--nodes", "NODE_NAME,...|all",
              "place every instance not placed by --node on the least loaded of these nodes "
              "whose processor and OS fit one of its implementations (all: any node bound in "
              "--naming)",
              [&options](const std::string& text) { options.node_choice = node_list(text); })
      .texts("--set", options.settings, "INSTANCE.PROPERTY=VALUE",
             "override a property (usage name or instantiation id; property name or id)")
      .number<std::uint64_t>("--frames", options.frames, "N", 1,
                             std::numeric_limits<std::uint64_t>::max(),
                             "stop after every printer has printed N packets", false)
      .real("--seconds", options.seconds, "S", {}, "stop after S seconds", false)
      .text("--output", options.output, "FILE",
            "write the sample lines to FILE instead of standard output (a second printer's to "
            "FILE.<usage name>, and so on)")
      .text("--plot", options.plot, "FILE.svg|FILE.png",
            "draw the first frames, an eye diagram and the spectrum")
      .flag("--plot-waterfall", options.plot_waterfall,
            "with --plot: also draw the spectrum's waterfall (spectrogram) over the frames drawn")
      .text("--record", options.record, "DIR",
            "also record the printed samples in DIR as SigMF (WAVEFORM.sigmf-data and -meta)")
      .real("--rate", options.rate, "HZ", {}, "with --record: the sample rate the recording states")
      .option("--scope", "[HOST:PORT]",
              "watch the printer's input live in a browser (chainscope); prints the page's URL "
              "(default 127.0.0.1, a free port)",
              [&scope](const std::string& text) { scope = text; })
      .value_optional("--scope")
      .text("--zmq-pub", options.zmq_pub, "ENDPOINT",
            "also publish every sample packet on this ZeroMQ PUB endpoint (tcp://ADDRESS:PORT "
            "or ipc://PATH) as little-endian int16 items, for GNU Radio's zeromq sub_source")
      .number("--zmq-subscribers", options.zmq_subscribers, "N", 0, 1000,
              "with --zmq-pub: start the chain only once N subscribers listen")
      .number("--zmq-hwm", options.zmq_hwm, "PACKETS", 1, 1000000,
              "with --zmq-pub: packets a subscriber may fall behind before the next are dropped "
              "for it")
      .number("--debug", options.debug_level, "N", 0, 9,
              "SCA_DEBUG_LEVEL for the components launched here (3: trace lines)")
      .number("--bind-timeout", options.bind_timeout_ms, "MS", 1, kMaxBindTimeoutMs,
              "how long each component may take to bind")
      .flag("--verbose", options.verbose, "also pass on the components' standard output lines (their configure listing); "
            "their standard error lines and failures are always passed on")
      .texts("--profiles", options.profile_folders, "DIR", "also look for profiles in DIR")
      .option("--domain", "DIR",
              "a domain root, searched before the installed profiles for '/'-names in profiles and "
              "for waveforms by name; may be repeated",
              [&options](const std::string& folder) {
                // Each call appends, so repeated folders add up instead of the last one replacing
                // the others.
                options.domain_roots.push_back(domain_folder(folder));
              })
      .flag("--list", options.list,
            "list the waveforms and components found in the domain roots, one line each, and exit")
      .flag("--check", options.check,
            "check WAVEFORM whole (every file, id, connection and property) and exit without "
            "launching anything")
      .footer(kFooter);
}

}  // namespace

// Nothing is parsed here: options and scope exist only because declare needs something to bind to,
// and both are dropped once the text is made.
std::string help_text(const std::filesystem::path& default_sad) {
  Options options;
  options.sad = default_sad;
  std::string scope;
  support::OptionTable table("chainrun", "[options] [WAVEFORM]", kDescription);
  declare(table, options, scope);
  return table.help();
}

// The order matters: the table has to be parsed before its operands and help or version requests
// are read, and the --scope word has to be sorted out before waveforms are counted, because it may
// turn out to be one.
Options parse_options(int argc, char* argv[], const std::filesystem::path& default_sad) {
  Options options;
  options.sad = default_sad;
  // Tells "--scope not given" apart from "--scope given without a value", which an empty string
  // alone could not do.
  const char* const kNoScope = "\x01";  // a value no command line can give
  std::string scope = kNoScope;
  support::OptionTable table("chainrun", "[options] [WAVEFORM]", kDescription);
  declare(table, options, scope);
  table.parse(argc, argv);
  options.help = table.help_asked();
  options.version = table.version_asked();
  std::vector<std::string> waveforms = table.operands();
  // If scope still holds the marker, options.scope stays unset and there is no live view.
  // Otherwise it is set: to the address if one was given, else to an empty string, which asks for
  // the default address.
  if (scope != kNoScope) {
    options.scope = is_scope_address(scope) ? scope : "";
    // "--scope bitchain" ends with an empty options.scope and "bitchain" as the waveform. It joins
    // the operands, so "--scope a b" makes the list {a, b} and is refused below with "b" in the
    // message.
    if (!scope.empty() && !is_scope_address(scope)) waveforms.insert(waveforms.begin(), scope);
  }
  if (waveforms.size() > 1)
    throw std::invalid_argument("more than one waveform given: " + waveforms[1]);
  // Since the --scope word is already among the waveforms, "--list --scope bitchain" is refused
  // here too.
  if (options.list && (options.check || !waveforms.empty()))
    throw std::invalid_argument("--list lists the whole domain: no --check, no WAVEFORM");
  // Without an operand the default_sad set at the top stays in place.
  if (!waveforms.empty()) options.sad = waveforms[0];
  // Skipped for help and version so that, for example, "--attach --help" is not refused for want
  // of --naming. The waveform and --list checks above apply even then.
  if (!options.help && !options.version) check_combinations(options);
  return options;
}

}  // namespace chainrun
