#pragma once

#include <string>
#include <vector>

#include "chainrun/options.h"

// `chainrun --check`: the waveform checked whole, as a run would check it
// before launching anything, and nothing launched.
namespace chainrun {

struct CheckReport {
  std::string sad;                  // the SAD file checked
  std::vector<std::string> faults;  // one line each; none when the waveform is sound
  std::vector<std::string> notes;   // what a run would say of it without failing
  std::size_t components = 0;
  std::size_t connections = 0;
};

// Every file, id, connection and property of the waveform (each fault the
// profiles hold, not only the first), then what the options given with it ask
// (--set, --node, --frames) and what the launcher refuses to start. Throws
// profiles::ProfileNotFound when a waveform given by name is nowhere.
CheckReport check_waveform(const Options& options);

// Writes the report: the faults on standard error, "chainrun: " before each,
// or "FILE: sound: N components, M connections" on standard output
// and the notes on standard error. Returns the exit status: 0 when sound, 1
// otherwise.
int report_check(const CheckReport& report);

}  // namespace chainrun
