#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "waveform/facts.h"

namespace chainscope {

struct Options {
  std::string tap_component;          // usage name of the component whose uses port is tapped
  std::string tap_port;               // its realShort uses port
  std::optional<std::string> naming;  // corbaloc of the naming service, else ORBInitRef
  std::string listen_host = "127.0.0.1";
  int listen_port = 0;                 // 0: a free port
  std::optional<double> rate;          // samples per second, for time axes in seconds
  std::optional<int> samples_per_bit;  // else read from the tapped component
  std::string sad =
      waveform::kDefaultWaveform;  // the waveform: a SAD file, or a name in the profile folders
  std::vector<std::filesystem::path> profile_folders;  // --profiles, searched last
  bool help = false;
  bool version = false;
};

// HOST:PORT (an IPv6 host in brackets) into its parts; throws
// std::invalid_argument naming the option.
std::pair<std::string, int> parse_listen_address(const std::string& option,
                                                 const std::string& text);

// Parses the command line; throws std::invalid_argument with a one-line reason.
Options parse_options(int argc, char* argv[]);

// The --help text, from the same declarations as the parse.
std::string help_text();

}  // namespace chainscope
