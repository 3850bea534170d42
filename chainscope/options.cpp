/*
 * Turns the command line into an Options value and renders the help text from the same table.
 * help_text and parse_options each build their own Options and table and pass both to declare,
 * whose handlers keep references to that Options object, so it has to stay alive while the table
 * parses. A handler that meets a bad value throws std::invalid_argument. parse_options adds the
 * checks that concern the command line as a whole, once the table has run.
 */
#include "chainscope/options.h"

#include <stdexcept>

#include "framework/naming_reference.h"
#include "support/numbers.h"
#include "support/option_table.h"

namespace chainscope {

namespace {

const char* const kDescription =
    "Watches the signal of a running chain in a browser: connects a provides port of its own\n"
    "to the realShort uses port PORT of the component bound as NAME, and serves one page with\n"
    "the waveform, the eye diagram, the power spectrum, every component's properties and port\n"
    "statistics (from query), and controls that configure, start and stop the components.\n"
    "It prints the page's URL, which carries a random access token: requests without it are\n"
    "refused.";

const char* const kFooter =
    "Ctrl-C or SIGTERM disconnects the tap and ends the scope; the chain runs on.\n";

// The one table of chainscope's options.
void declare(support::OptionTable& table, Options& options) {
  table
      .option("--tap", "NAME.PORT", "the uses port to watch (required)",
              [&options](const std::string& tap) {
                // The last dot splits, so a component name may hold dots itself: "a.b.out" gives
                // component "a.b" and port "out".
                const auto dot = tap.rfind('.');
                // Refuses a missing dot, an empty name and an empty port. A stored tap_component
                // is therefore not empty, and parse_options relies on that to tell whether --tap
                // was given.
                if (dot == std::string::npos || dot == 0 || dot + 1 == tap.size())
                  throw std::invalid_argument("--tap " + tap + ": expected NAME.PORT");
                options.tap_component = tap.substr(0, dot);
                options.tap_port = tap.substr(dot + 1);
              })
      .option("--naming", "corbaloc::HOST:PORT/NameService",
              "the naming service (default: ORBInitRef)",
              [&options](const std::string& text) {
                options.naming = sca::naming_reference(text);
              })
      .option("--listen", "HOST:PORT",
              "where the page is served (default 127.0.0.1 and a free port)",
              [&options](const std::string& text) {
                // Both fields are assigned only after the parse has returned, so a refused address
                // leaves them as they were.
                std::tie(options.listen_host, options.listen_port) =
                    parse_listen_address("--listen", text);
              })
      .real("--rate", options.rate, "HZ", {},
            "sample rate: time axes in seconds and spectra in Hz")
      .option(
          "--samples-per-bit", "N", "bit period in samples",
          [&options](const std::string& text) {
            options.samples_per_bit =
                support::option_number<int>("--samples-per-bit", text, 1, 1 << 20);
          },
          {"N from 1 to 1048576",
           "the tapped component's property measured in samples per bit, else 8", false})
      .text("--sad", options.sad, "WAVEFORM",
            "the waveform whose components are shown: a SAD file, or a name looked for as "
            "chainrun does",
            options.sad)
      .texts("--profiles", options.profile_folders, "DIR", "also look for profiles in DIR")
      .footer(kFooter);
}

}  // namespace

std::string help_text() {
  // Holds nothing but defaults: the declarations need an object to refer to, though no value is
  // parsed into it here.
  Options options;
  support::OptionTable table("chainscope", "--tap NAME.PORT [options]", kDescription);
  declare(table, options);
  return table.help();
}

std::pair<std::string, int> parse_listen_address(const std::string& option,
                                                 const std::string& text) {
  const auto colon = text.rfind(':');
  const auto port = colon == std::string::npos
                        ? std::nullopt
                        : support::parse_number<int>(text.substr(colon + 1), 0, 65535);
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  // Brackets come off here, so "[::1]:8080" yields host "::1" and port 8080. A bare "[]" is too
  // short for this branch and is refused by the bracket check below.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (!port || host.empty() || host.find_first_of("[]/ ") != std::string::npos)
    throw std::invalid_argument(option + " " + text + ": expected HOST:PORT (PORT 0 for any)");
  return {host, *port};
}

Options parse_options(int argc, char* argv[]) {
  Options options;
  support::OptionTable table("chainscope", "--tap NAME.PORT [options]", kDescription);
  declare(table, options);
  table.parse(argc, argv);
  options.help = table.help_asked();
  options.version = table.version_asked();
  if (!table.operands().empty())
    throw std::invalid_argument("unexpected argument " + table.operands().front() +
                                " (see --help)");
  // Help and version work without a tap, so this test needs both flags copied from the table
  // first.
  if (!options.help && !options.version && options.tap_component.empty())
    throw std::invalid_argument("--tap NAME.PORT is required (see --help)");
  return options;
}

}  // namespace chainscope
