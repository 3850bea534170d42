/*
 * Sets up one SigMF recording per printer and hooks it to that printer's SampleOutput. The
 * constructor works in a fixed order: it checks the names, makes the folder, then for each printer
 * describes and opens a writer, wraps it in a SampleRecording and registers it with the output.
 * The outputs hold only raw pointers to these recordings, so a Recordings object must live as long
 * as packets, failure queries or close() can still come through them. Registration must precede
 * the first packet.
 */
#include "chainrun/recordings.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "recording/sigmf_names.h"
#include "waveform/assembly_facts.h"

#ifndef CHAIN_VERSION
#error "CHAIN_VERSION must be the project version"
#endif

namespace chainrun {

namespace {

// Every instance's configured values, by usage name and property name.
nlohmann::ordered_json settings_of(const profiles::Assembly& assembly) {
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  for (const auto& instance : assembly.instances) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& value : instance.configuration()) {
      const auto* property = instance.package.find_property(value.id);
      // A value whose id the package does not declare is still recorded, under the id itself.
      const std::string key = property != nullptr ? property->name : value.id;
      if (value.text)
        values[key] = *value.text;
      else
        values[key] = value.value;
    }
    // Instances without configured values are left out instead of appearing as empty objects.
    if (!values.empty()) settings[instance.usage_name] = values;
  }
  return settings;
}

void make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  // create_directory also returns false when the folder already exists, so the second look accepts
  // one that appeared since the first check. Only the last path element is created; a missing
  // parent is an error.
  if (!std::filesystem::create_directory(folder, error) && !std::filesystem::is_directory(folder))
    throw std::runtime_error("cannot write " + folder.string() + ": " +
                             (error ? error.message() : "not a folder"));
}

}  // namespace

std::string recording_name(const std::string& waveform, const std::string& printer, bool first) {
  // For waveform "W" and printers "A" and "B" in SAD order, the names are "W" and "W.B".
  return first ? waveform : waveform + "." + printer;
}

Recordings::Recordings(const profiles::Assembly& assembly, const std::filesystem::path& folder,
                       std::optional<double> sample_rate, PrinterOutputs& outputs) {
  const auto printers = outputs.printer_names();
  // Every name is checked before anything is written.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < printers.size(); ++i) {
    names.push_back(recording_name(assembly.name, printers[i], i == 0));
    // An empty answer means the name can be used. Printer names come from the assembly, so a bad
    // one stops here, before the folder exists.
    if (const std::string problem = recording::name_problem(names.back()); !problem.empty())
      throw std::invalid_argument("--record: the recording name \"" + names.back() + "\" " +
                                  problem);
  }
  if (printers.empty()) throw std::invalid_argument("--record: the waveform has no printer");
  make_folder(folder);
  // One value for the whole waveform, used as each recording's starting point; SampleRecording
  // adds a capture when a packet's length shows another.
  const int per_bit = waveform::samples_per_bit(assembly);
  const nlohmann::ordered_json settings = settings_of(assembly);
  for (std::size_t i = 0; i < printers.size(); ++i) {
    recording::Description description;
    description.datatype = "ri16_le";
    description.sample_rate = sample_rate;
    description.description = "The samples " + assembly.name + " gave its printer " + printers[i] +
                              ", one annotation per packet.";
    description.recorder = "chainrun " CHAIN_VERSION;
    description.extra = {{"scachain:waveform", assembly.name},
                         {"scachain:printer", printers[i]},
                         {"scachain:samples_per_bit", per_bit},
                         {"scachain:settings", settings}};
    auto writer = std::make_unique<recording::SigmfWriter>(
        folder, names[i], description,
        nlohmann::ordered_json{{"scachain:samples_per_bit", per_bit},
                               {"scachain:settings", settings}});
    // The path must be taken before the next line moves the writer away.
    data_files_.push_back(writer->data_file());
    recordings_.push_back(std::make_unique<SampleRecording>(std::move(writer), per_bit));
    // The names came from outputs itself, so of() finds a printer for each.
    outputs.of(printers[i])->record_into(recordings_.back().get());
  }
}

}  // namespace chainrun
