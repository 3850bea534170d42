#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chainrun/sample_output.h"
#include "chainrun/sample_writer.h"
#include "profiles/domain_profiles.h"

namespace chainrun {

// A printer is a sink of the assembly: it has provides ports and no uses port,
// and its standard output carries the sample lines.
bool is_printer(const profiles::ComponentInstance& instance);

// Where the samples of a printer other than the first go: FILE.<usage name>,
// or /dev/null itself when FILE is /dev/null.
std::filesystem::path other_printer_file(const std::filesystem::path& output,
                                         const std::string& usage_name);

// The samples per bit of the packets the first printer in the SAD receives
// (whose samples are kept for the plot), from the shaper nearest upstream of it.
int first_printer_samples_per_bit(const profiles::Assembly& assembly);

// Several printers need --output: throws std::invalid_argument when they have none.
void require_output_for_printers(const profiles::Assembly& assembly,
                                 const std::optional<std::filesystem::path>& output);

// One SampleOutput per printer, so that the lines of two printers never mix:
// the first printer in the SAD writes to the given destination (standard
// output or --output FILE), every other one to FILE.<usage name>. Asked as one
// output, they answer for all printers together: a frame limit of N is reached
// once every printer has printed N packets.
class PrinterOutputs {
 public:
  // Opens the printers' destinations: standard output or output for the
  // first, the other printers' files. Throws std::runtime_error "cannot write
  // FILE: reason" when one cannot be written, std::invalid_argument when
  // several printers have no --output.
  PrinterOutputs(const profiles::Assembly& assembly,
                 const std::optional<std::filesystem::path>& output, std::uint64_t frame_limit,
                 std::size_t samples_to_keep);
  PrinterOutputs(const PrinterOutputs&) = delete;
  PrinterOutputs& operator=(const PrinterOutputs&) = delete;

  // The output of the printer with this usage name; nullptr if it is none.
  SampleOutput* of(const std::string& usage_name);

  std::uint64_t packets_started() const;           // by the printer that has had the fewest
  std::uint64_t samples() const;                   // of all printers
  bool limit_reached() const;                      // by every printer
  std::vector<std::int16_t> kept_samples() const;  // of the first printer
  std::vector<SampleOutput::KeptPacket> kept_packets() const;  // of the first printer
  std::uint64_t whole_packets() const;                         // by the fewest

  // Waits until every printer has reached the frame limit or a destination
  // has failed, or at most about `limit`.
  void wait_for_limit(std::chrono::milliseconds limit);
  // From now on no printer admits a packet.
  void stop_admitting();

  // The first failure of any destination, empty while there is none.
  std::string failure() const;
  std::uint64_t samples_not_written() const;  // of all printers
  void give_up_after(std::chrono::steady_clock::time_point deadline);
  // Writes out what is buffered and closes the files; false when that failed.
  bool close();

  // Each printer's destination descriptor, with its name for messages (the
  // file, or "standard output").
  std::vector<std::pair<int, std::string>> destinations() const;

  // The printers' usage names, in SAD order.
  std::vector<std::string> printer_names() const;

  // The files of the printers after the first, in SAD order.
  std::vector<std::filesystem::path> other_files() const;

 private:
  struct Printer {
    std::string usage_name;
    std::optional<std::filesystem::path> file;  // for the printers after the first
    std::string destination_name;
    std::unique_ptr<SampleWriter> destination;
    std::unique_ptr<SampleOutput> output;
  };

  std::vector<Printer> printers_;  // in SAD order
};

}  // namespace chainrun
