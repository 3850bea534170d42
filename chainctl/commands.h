#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The verbs of chainctl, over the standard CF and naming interfaces only, so
// they work on any component that speaks them.
namespace chainctl {

struct Options {
  // list, show, set, start, stop, release, connect, disconnect, watch, unbind, plot
  std::string verb;
  std::vector<std::string> operands;
  std::optional<std::string> naming;                   // else ORBInitRef / omniORB's configuration
  std::vector<std::filesystem::path> prf_files;        // else the installed profiles
  std::vector<std::filesystem::path> profile_folders;  // searched after the standard ones
  bool json = false;
  double interval_seconds = 1;     // watch
  std::uint64_t count = 0;         // watch: refreshes, 0 until interrupted
  int timeout_ms = 5000;           // for every call on a component or the naming service
  std::uint64_t plot_packets = 2;  // plot: packets tapped and drawn
  double plot_wait_seconds = 30;   // plot: longest wait for them
  bool plot_waterfall = false;     // plot: a waterfall panel too
};

// What failed, in one line (without the "chainctl: " in front).
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs options.verb; output goes to standard output. Throws Failure; CORBA
// exceptions that no verb expects pass through.
void run(const Options& options);

}  // namespace chainctl
