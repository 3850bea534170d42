#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "chainrun/deployment.h"
#include "chainrun/printer_outputs.h"
#include "profiles/domain_profiles.h"
#include "python/component.h"

namespace scachain {

// A waveform deployed from its SAD by the launcher's own deployment code:
// launched, initialized, configured and connected, ready to start. Its
// printers write their lines to `output` (a file, or /dev/null), exactly the
// first `frames` packets when frames is not 0.
class LoadedWaveform {
 public:
  struct Settings {
    std::string naming;
    std::filesystem::path programs;
    std::optional<std::filesystem::path> output;  // none: /dev/null
    std::uint64_t frames = 0;
    int debug_level = 0;
  };

  // Throws std::runtime_error (std::invalid_argument for a waveform that
  // cannot be printed as asked) saying what failed; what was launched is
  // ended again.
  LoadedWaveform(profiles::Assembly assembly, const Settings& settings);
  ~LoadedWaveform();
  LoadedWaveform(const LoadedWaveform&) = delete;
  LoadedWaveform& operator=(const LoadedWaveform&) = delete;

  const profiles::Assembly& assembly() const { return *assembly_; }
  // Its components by usage name, for configure, query and the like.
  const std::map<std::string, std::shared_ptr<Component>>& components() const {
    return components_;
  }

  void start();
  void stop();
  // Waits until every printer has printed its frames (frames not 0) or an
  // output failed, at most limit; true when the frames are printed.
  bool wait(std::optional<std::chrono::milliseconds> limit);
  std::uint64_t packets_printed() const { return outputs_->whole_packets(); }
  std::uint64_t samples_printed() const { return outputs_->samples(); }
  // Stops, lets the printers finish what they were let in, disconnects and
  // releases everything. Done once. The failures, one line each, or empty.
  std::string close();
  bool closed() const { return closed_; }

 private:
  std::unique_ptr<profiles::Assembly> assembly_;
  std::unique_ptr<chainrun::PrinterOutputs> outputs_;
  std::unique_ptr<chainrun::Deployment> deployment_;  // uses the two above
  std::map<std::string, std::shared_ptr<Component>> components_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace scachain
