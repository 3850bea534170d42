// chainctl: inspects and steers components that are already running, through
// the naming service and the standard CF interfaces.
#include <string>

#include "chainctl/commands.h"
#include "framework/naming_reference.h"
#include "framework/tool_main.h"
#include "support/option_table.h"

namespace {

// Given to the OptionTable as the help text. The verb list is prose only: main takes the first
// operand as the verb and hands it to run, so a change to the verbs needs a change here too.
const char* const kDescription =
    "Lists, inspects and steers SCA components bound in a naming service.\n"
    "\n"
    "Verbs:\n"
    "  list                         every bound name, sorted: identifier, interface,\n"
    "                               address, and whether it answers (live, stale, does\n"
    "                               not answer)\n"
    "  show NAME                    properties with their values (names, units and ranges\n"
    "                               from the PRF), ports with interface, connections and\n"
    "                               statistics\n"
    "  set NAME PROPERTY=VALUE...   configure by property name or id, then print what\n"
    "                               the component holds, read back\n"
    "  start NAME | stop NAME | release NAME\n"
    "  connect USES_NAME.PORT PROVIDES_NAME.PORT [ID]   (default ID: USES->PROVIDES)\n"
    "  disconnect USES_NAME.PORT ID\n"
    "  watch NAME...                the ports' traffic, refreshed in place on a terminal,\n"
    "                               one line per refresh otherwise (--json: one JSON\n"
    "                               object per refresh)\n"
    "  unbind NAME                  remove a binding whose holder is gone (killed); a\n"
    "                               live or silent holder keeps it\n"
    "  plot NAME.PORT FILE.svg|FILE.png   tap a sample output port for --packets packets\n"
    "                               and draw them as chainrun --plot does (signal, eye,\n"
    "                               spectrum), then disconnect\n"
    "Text from the components (names, ids, values) is printed with control characters,\n"
    "backslashes and invalid UTF-8 written as escapes (\\n, \\\\, \\xHH).";

// The rule told here for choosing a PRF is the one best_profile carries out by counting matching
// ids; the two have to change together.
const char* const kFooter =
    "Files:\n"
    "  PREFIX/share/scachain        the installed profiles: COMPONENT/profile/*.prf.xml.\n"
    "The PRF of a component is the one among them that declares the most of the\n"
    "property ids it answers. They are looked for beside the program, then in the\n"
    "source tree it was built from (not in packaged builds), then in each folder of\n"
    "SCACHAIN_PROFILE_PATH, then in each --profiles DIR.\n"
    "\n"
    "Exit status 0, or 1 with one line on standard error saying what failed.\n";

// Ties the options to fields of the caller's Options by reference, so table.parse in main writes
// straight into them. The Options object therefore has to exist before the table is filled and
// live until parsing is done.
void declare(support::OptionTable& table, chainctl::Options& options) {
  // Numeric options carry their limits with them: --count goes up to 1 << 30 = 1073741824,
  // --timeout up to 3600 * 1000 = 3600000 ms, which is one hour. The lower limit of 1 for
  // --packets matters: a collector that wants 0 packets would end its wait at once with nothing,
  // and plot would report that no packet came.
  table
      .option("--naming", "corbaloc::HOST:PORT/NameService",
              "the naming service (default: ORBInitRef in the environment, or omniORB's "
              "configuration)",
              [&options](const std::string& text) {
                // Session tests whether naming is set: if it is, this reference is used, otherwise
                // the ORB's own initial reference is.
                options.naming = sca::naming_reference(text);
              })
      .texts("--prf", options.prf_files, "FILE",
             "the PRF that names the properties (default: the installed profiles)")
      .texts("--profiles", options.profile_folders, "DIR",
             "also look for installed profiles in DIR")
      .flag("--json", options.json, "list, show and watch print JSON")
      .real("--interval", options.interval_seconds, "S", {0.01, true, 3600},
            "watch: seconds between refreshes")
      .number<std::uint64_t>("--count", options.count, "N", 0, 1u << 30,
                             "watch: stop after N refreshes, 0 until Ctrl-C")
      .number<std::uint64_t>("--packets", options.plot_packets, "N", 1, 1000,
                             "plot: packets to tap and draw")
      .real("--wait", options.plot_wait_seconds, "S", {0.1, true, 3600},
            "plot: longest wait for the packets; fewer are drawn if that is all that came")
      .flag("--waterfall", options.plot_waterfall,
            "plot: also draw the spectrum's waterfall (spectrogram) over the packets")
      .number("--timeout", options.timeout_ms, "MS", 1, 3600 * 1000,
              "longest wait for any one answer")
      .footer(kFooter);
}

}  // namespace

// The steps go from cheap to costly: parse, answer help or version, check for a verb, and only
// then start the ORB. Help and a missing verb are thus dealt with without any CORBA set-up.
int main(int argc, char* argv[]) {
  sca::tool_main("chainctl", [&](sca::ToolEntry& entry) {
    chainctl::Options options;
    support::OptionTable table("chainctl", "[options] VERB [ARGUMENTS]", kDescription);
    declare(table, options);
    table.parse(argc, argv);
    // Comes before the check for a verb, so that "chainctl --help" alone is answered and not
    // refused.
    if (table.help_asked()) return entry.print(table.help());
    if (table.version_asked()) return entry.print_version();
    // Guards the lines below: front() and begin() + 1 need at least one operand.
    if (table.operands().empty()) throw chainctl::Failure("no verb given (see --help)");
    options.verb = table.operands().front();
    // The verb is cut off, so "plot A.out x.svg" leaves "A.out" and "x.svg", the two operands
    // port_plot counts.
    options.operands.assign(table.operands().begin() + 1, table.operands().end());
    // A Session finds the naming service through the process's ORB, so the ORB has to run before
    // the verb does.
    entry.start_orb();
    chainctl::run(options);
    return 0;
  });
}
