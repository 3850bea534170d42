#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace chainrun {

struct Options {
  std::filesystem::path sad;  // the waveform to run: a SAD file, or a name in the profile folders
  std::vector<std::filesystem::path> profile_folders;  // --profiles, searched last
  std::vector<std::filesystem::path> domain_roots;     // --domain, searched first
  bool list = false;   // list the domain's waveforms and components instead of running
  bool check = false;  // check the waveform whole instead of running it
  std::optional<std::string> naming;                   // an existing naming service, else our own
  int debug_level = 0;
  std::vector<std::string> settings;  // INSTANCE.PROPERTY=VALUE
  std::optional<std::filesystem::path> output;
  std::uint64_t frames = 0;  // 0: no limit
  double seconds = 0;        // 0: no limit
  std::optional<std::filesystem::path> plot;
  bool plot_waterfall = false;  // a waterfall panel below the plot's spectrum
  std::optional<std::filesystem::path> record;  // a SigMF recording of each printer's input there
  std::optional<double> rate;                   // samples per second, for the recording
  std::optional<std::string> scope;  // the live scope's HOST:PORT; empty for its default
  std::optional<std::string> zmq_pub;  // a ZeroMQ endpoint the samples are published on
  int zmq_subscribers = 0;             // wait for this many subscribers before starting
  int zmq_hwm = 64;                    // packets a subscriber may fall behind before drops
  bool attach = false;
  std::vector<std::string> nodes;           // INSTANCE=NODE_NAME
  std::optional<std::string> default_node;  // for instances not placed by nodes
  // --nodes: place every instance that --node does not on one of these nodes,
  // chosen by what each offers; empty: any node bound in --naming.
  std::optional<std::vector<std::string>> node_choice;
  int bind_timeout_ms = 10000;              // per component
  bool restart_lost = false;  // a lost node's components are launched again on another
  bool verbose = false;  // the components' own output lines (their configure listing) too
  bool help = false;
  bool version = false;
};

// Parses the command line; throws std::invalid_argument with a one-line reason.
Options parse_options(int argc, char* argv[], const std::filesystem::path& default_sad);

// The --help text, from the same declarations as the parse.
std::string help_text(const std::filesystem::path& default_sad);

}  // namespace chainrun
