#include "chainscope/options.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "support/command_line.h"
#include "support/numbers.h"

namespace chainscope {

const char* const kHelp =
    "Usage: chainscope --tap NAME.PORT [options]\n"
    "\n"
    "Watches the signal of a running chain in a browser: connects a provides port of its own\n"
    "to the realShort uses port PORT of the component bound as NAME, and serves one page with\n"
    "the waveform, the eye diagram, the power spectrum, every component's properties and port\n"
    "statistics (from query), and controls that configure, start and stop the components.\n"
    "It prints the page's URL, which carries a random access token: requests without it are\n"
    "refused.\n"
    "\n"
    "options:\n"
    "  --tap NAME.PORT             the uses port to watch (required)\n"
    "  --naming corbaloc::HOST:PORT/NameService   the naming service (default: ORBInitRef)\n"
    "  --listen HOST:PORT          where the page is served (default 127.0.0.1 and a free port)\n"
    "  --rate HZ                   sample rate: time axes in seconds and spectra in Hz\n"
    "  --samples-per-bit N         bit period in samples (default: the tapped component's\n"
    "                              property measured in samples per bit, else 8)\n"
    "  --sad WAVEFORM              the waveform whose components are shown: a SAD file, or\n"
    "                              a name looked for as chainrun does (default bitchain)\n"
    "  --profiles DIR              also look for profiles in DIR; may be repeated\n"
    "  --help                      this text\n"
    "  --version                   print the version and the omniORB version and exit\n"
    "\n"
    "Ctrl-C or SIGTERM disconnects the tap and ends the scope; the chain runs on.\n";

std::pair<std::string, int> parse_listen_address(const std::string& option,
                                                 const std::string& text) {
  const auto colon = text.rfind(':');
  const auto port = colon == std::string::npos
                        ? std::nullopt
                        : support::parse_number<int>(text.substr(colon + 1), 0, 65535);
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (!port || host.empty() || host.find_first_of("[]/ ") != std::string::npos)
    throw std::invalid_argument(option + " " + text + ": expected HOST:PORT (PORT 0 for any)");
  return {host, *port};
}

Options parse_options(int argc, char* argv[]) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--profiles") {
      options.profile_folders.emplace_back(support::option_value(i, argc, argv));
    } else if (arg == "--tap") {
      const std::string tap = support::option_value(i, argc, argv);
      const auto dot = tap.rfind('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == tap.size())
        throw std::invalid_argument("--tap " + tap + ": expected NAME.PORT");
      options.tap_component = tap.substr(0, dot);
      options.tap_port = tap.substr(dot + 1);
    } else if (arg == "--naming") {
      options.naming = support::naming_reference(support::option_value(i, argc, argv));
    } else if (arg == "--listen") {
      std::tie(options.listen_host, options.listen_port) =
          parse_listen_address(arg, support::option_value(i, argc, argv));
    } else if (arg == "--rate") {
      const std::string text = support::option_value(i, argc, argv);
      double rate = 0;
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, rate);
      if (text.empty() || error != std::errc{} || stop != end || !(rate > 0) ||
          !std::isfinite(rate))
        throw std::invalid_argument("--rate " + text + ": expected a positive number of Hz");
      options.rate = rate;
    } else if (arg == "--samples-per-bit") {
      const std::string text = support::option_value(i, argc, argv);
      options.samples_per_bit = support::parse_number<int>(text, 1, 1 << 20);
      if (!options.samples_per_bit)
        throw std::invalid_argument("--samples-per-bit " + text +
                                    ": expected a whole number from 1 to 1048576");
    } else if (arg == "--sad") {
      options.sad = support::option_value(i, argc, argv);
    } else {
      throw std::invalid_argument("unknown argument " + arg + " (see --help)");
    }
  }
  if (!options.help && !options.version && options.tap_component.empty())
    throw std::invalid_argument("--tap NAME.PORT is required (see --help)");
  return options;
}

}  // namespace chainscope
