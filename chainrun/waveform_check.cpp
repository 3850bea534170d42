#include "chainrun/waveform_check.h"

#include <stdexcept>

#include "chainrun/domain_choice.h"
#include "chainrun/launch_checks.h"
#include "chainrun/node_placement.h"
#include "chainrun/printer_outputs.h"
#include "chainrun/run_checks.h"
#include "profiles/domain_profiles.h"
#include "support/line_output.h"

namespace chainrun {

namespace {

// Runs one check; what it refuses becomes a fault.
template <class Check>
void refused(std::vector<std::string>& faults, Check&& check) {
  try {
    check();
  } catch (const std::exception& error) {
    faults.push_back(error.what());
  }
}

// What the options ask of a waveform that loaded whole.
void check_with_options(profiles::Assembly& assembly, const Options& options, CheckReport& report) {
  for (const auto& setting : options.settings)
    refused(report.faults, [&] { profiles::apply_setting(assembly, setting); });
  // Each instance on its own, so that every name that cannot be handed to a program is said.
  for (const auto& instance : assembly.instances) {
    profiles::Assembly alone;
    alone.instances = {instance};
    refused(report.faults, [&] { check_launchable(alone, !options.attach); });
  }
  refused(report.faults, [&] { place_on_nodes(assembly, options.nodes, options.default_node); });
  if (const std::string why = why_no_frame_can_arrive(assembly); !why.empty()) {
    if (options.frames != 0)
      report.faults.push_back("--frames cannot be reached: " + why);
    else
      report.notes.push_back(why);
  }
  try {
    require_output_for_printers(assembly, options.output);
  } catch (const std::invalid_argument& error) {
    report.notes.push_back(std::string(error.what()) + " when it runs");
  }
}

}  // namespace

CheckReport check_waveform(const Options& options) {
  CheckReport report;
  const profiles::DomainRoots roots = domain_roots(options);
  report.sad = waveform_search(options).find_waveform(options.sad.string()).string();
  profiles::Assembly assembly;
  report.faults = profiles::assembly_faults(report.sad, roots, &assembly);
  // The rest reads the waveform whole: on a part of one it would only repeat
  // what is already said.
  if (report.faults.empty()) check_with_options(assembly, options, report);
  report.components = assembly.instances.size();
  report.connections = assembly.connections.size();
  return report;
}

int report_check(const CheckReport& report) {
  for (const auto& fault : report.faults) support::write_error_line("chainrun: " + fault);
  if (!report.faults.empty()) return 1;
  const auto counted = [](std::size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
  };
  const bool written =
      support::write_out_line(report.sad + ": sound: " + counted(report.components, "component") +
                              ", " + counted(report.connections, "connection"));
  for (const auto& note : report.notes) support::write_error_line("chainrun: note: " + note);
  return written ? 0 : 1;
}

}  // namespace chainrun
