#include "options.h"

#include <cstdlib>
#include <stdexcept>

namespace chainrun {

const char* const kHelp =
    "usage: chainrun [options] [WAVEFORM.sad.xml]\n"
    "\n"
    "Deploys and runs an SCA waveform (by default the shipped bitfeed -> wavemold -> symdump\n"
    "chain): launches each component, waits for its naming binding, initializes, configures,\n"
    "connects and starts them; at the end stops, disconnects and releases them.\n"
    "\n"
    "options:\n"
    "  --naming corbaloc::HOST:PORT/NameService   use this naming service (default: start a\n"
    "                              private omniNames on a free loopback port)\n"
    "  --attach                    drive components already bound in --naming instead of\n"
    "                              launching them (they are stopped and disconnected, not "
    "released)\n"
    "  --set INSTANCE.PROPERTY=VALUE   override a property (usage name or instantiation id;\n"
    "                              property name or id); may be repeated\n"
    "  --frames N                  stop after the printer has printed N packets\n"
    "  --seconds S                 stop after S seconds\n"
    "  --output FILE               write the sample lines to FILE instead of standard output\n"
    "  --plot FILE.svg|FILE.png    draw the first frames and an eye diagram with gnuplot\n"
    "  --debug N                   SCA_DEBUG_LEVEL for the components (3: trace lines)\n"
    "  --bind-timeout MS           how long each component may take to bind (default 10000)\n"
    "  --help                      this text\n"
    "\n"
    "Ctrl-C or SIGTERM ends the run in order. Exit status 0 on success, 1 on failure.\n";

namespace {

std::string value_of(int& i, int argc, char* argv[]) {
  const std::string option = argv[i];
  if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
  return argv[++i];
}

std::uint64_t positive_count(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value == 0 || text[0] == '-')
    throw std::invalid_argument(option + " " + text + ": expected a positive whole number");
  return value;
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
    } else if (arg == "--naming") {
      options.naming = value_of(i, argc, argv);
      if (options.naming->rfind("corbaloc:", 0) != 0 && options.naming->rfind("IOR:", 0) != 0)
        throw std::invalid_argument("--naming " + *options.naming +
                                    ": expected corbaloc::HOST:PORT/NameService");
    } else if (arg == "--attach") {
      options.attach = true;
    } else if (arg == "--set") {
      options.settings.push_back(value_of(i, argc, argv));
    } else if (arg == "--frames") {
      options.frames = positive_count(arg, value_of(i, argc, argv));
    } else if (arg == "--seconds") {
      const std::string text = value_of(i, argc, argv);
      char* end = nullptr;
      options.seconds = std::strtod(text.c_str(), &end);
      if (*end != '\0' || !(options.seconds > 0))
        throw std::invalid_argument("--seconds " + text + ": expected a positive number");
    } else if (arg == "--output") {
      options.output = value_of(i, argc, argv);
    } else if (arg == "--plot") {
      options.plot = value_of(i, argc, argv);
    } else if (arg == "--bind-timeout") {
      options.bind_timeout_ms = static_cast<int>(positive_count(arg, value_of(i, argc, argv)));
    } else if (arg == "--debug") {
      const std::string text = value_of(i, argc, argv);
      char* end = nullptr;
      const long level = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || level < 0 || level > 9)
        throw std::invalid_argument("--debug " + text + ": expected 0 to 9");
      options.debug_level = static_cast<int>(level);
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg + " (see --help)");
    } else if (!sad_given) {
      options.sad = arg;
      sad_given = true;
    } else {
      throw std::invalid_argument("more than one waveform given: " + arg);
    }
  }
  if (options.attach && !options.naming) throw std::invalid_argument("--attach needs --naming");
  return options;
}

}  // namespace chainrun
