#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chainrun/printer_outputs.h"
#include "chainrun/sample_recording.h"
#include "profiles/domain_profiles.h"

namespace chainrun {

// chainrun --record DIR: a SigMF recording of each printer's input in DIR,
// NAME.sigmf-data (ri16_le) beside NAME.sigmf-meta. The first printer's is
// named after the waveform, each other's WAVEFORM.<usage name>. The
// metadata's global part names the waveform and every instance's settings
// under "scachain:", and the sample rate when one is given.
class Recordings {
 public:
  // Creates DIR when it is missing (not its parents), opens every recording
  // and hooks it to its printer's output. Throws std::invalid_argument for a
  // name that would leave DIR, std::runtime_error "cannot write PATH: reason".
  Recordings(const profiles::Assembly& assembly, const std::filesystem::path& folder,
             std::optional<double> sample_rate, PrinterOutputs& outputs);

  // "DIR/NAME.sigmf-data" of each, in SAD order.
  std::vector<std::filesystem::path> data_files() const { return data_files_; }

 private:
  std::vector<std::unique_ptr<SampleRecording>> recordings_;
  std::vector<std::filesystem::path> data_files_;
};

// The name each printer's recording gets, in the order printers are in the SAD.
std::string recording_name(const std::string& waveform, const std::string& printer, bool first);

}  // namespace chainrun
