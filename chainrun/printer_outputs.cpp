/*
 * Gives the printers of an assembly their own destinations and answers questions about them as if
 * they were one output. The constructor sorts the printers by SAD placement, then builds a
 * SampleWriter and a SampleOutput on top of it for each; the position in printers_ matters from
 * then on, because the front entry alone uses the caller's destination and keeps samples. Callers
 * reach a single printer's SampleOutput through of(), while the other methods combine the entries:
 * sums for samples, the minimum for packets, the first non-empty text for failures.
 */
#include "chainrun/printer_outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "waveform/assembly_facts.h"

namespace chainrun {

namespace {

// The pointers refer into assembly.instances, so they hold only while the assembly lives and that
// vector is unchanged.
std::vector<const profiles::ComponentInstance*> printers_in_sad_order(
    const profiles::Assembly& assembly) {
  std::vector<const profiles::ComponentInstance*> printers;
  for (const auto& instance : assembly.instances)
    if (is_printer(instance)) printers.push_back(&instance);
  std::sort(printers.begin(), printers.end(),
            [](const auto* a, const auto* b) { return a->placement < b->placement; });
  return printers;
}

// path is /dev/null, under any name.
bool is_null_device(const std::filesystem::path& path) {
  // Comparing device numbers instead of paths also recognises a symlink or another node of the
  // same device. A path that does not exist yet fails stat and counts as an ordinary file.
  struct stat file, null;
  return ::stat(path.c_str(), &file) == 0 && S_ISCHR(file.st_mode) &&
         ::stat("/dev/null", &null) == 0 && file.st_rdev == null.st_rdev;
}

}  // namespace

bool is_printer(const profiles::ComponentInstance& instance) {
  const auto& ports = instance.package.ports;
  // none_of is true for an empty list, so a component without ports has to be ruled out first.
  return !ports.empty() &&
         std::none_of(ports.begin(), ports.end(), [](const auto& p) { return p.uses; });
}

int first_printer_samples_per_bit(const profiles::Assembly& assembly) {
  const auto printers = printers_in_sad_order(assembly);
  // Without a printer there is no instance to search upstream from, so the waveform-wide value
  // stands in.
  return printers.empty() ? waveform::samples_per_bit(assembly)
                          : waveform::samples_per_bit_into(assembly, printers.front()->id);
}

std::filesystem::path other_printer_file(const std::filesystem::path& output,
                                         const std::string& usage_name) {
  // Discarded samples stay discarded: no file beside /dev/null.
  if (is_null_device(output)) return output;
  std::filesystem::path file = output;
  // += extends the last path element without a separator: "out.txt" with usage name "P2" gives
  // "out.txt.P2", in the same folder.
  file += "." + usage_name;
  return file;
}

void require_output_for_printers(const profiles::Assembly& assembly,
                                 const std::optional<std::filesystem::path>& output) {
  const auto printers = printers_in_sad_order(assembly);
  // A single printer may go without a file, since its lines then go to standard output.
  if (printers.size() > 1 && !output) {
    throw std::invalid_argument(
        "the waveform has " + std::to_string(printers.size()) +
        " printers: give --output FILE (the first printer's samples go to FILE, each other's "
        "to FILE.<usage name>)");
  }
}

PrinterOutputs::PrinterOutputs(const profiles::Assembly& assembly,
                               const std::optional<std::filesystem::path>& output,
                               std::uint64_t frame_limit, std::size_t samples_to_keep) {
  // This has to come before the loop, which dereferences output for the second printer onwards; it
  // also throws before any destination is opened.
  require_output_for_printers(assembly, output);
  const auto printers = printers_in_sad_order(assembly);
  for (const auto* instance : printers) {
    Printer printer{instance->usage_name, std::nullopt, {}, nullptr, nullptr};
    // printers_ is still empty only while the first printer is being built, which is how this loop
    // tells it from the others. Its file member stays unset, and other_files() relies on that.
    if (!printers_.empty()) printer.file = other_printer_file(*output, instance->usage_name);
    const auto& file = printers_.empty() ? output : printer.file;
    printer.destination_name = file ? file->string() : "standard output";
    // SampleOutput keeps a reference to this writer. Being on the heap, the writer keeps its
    // address when the Printer is moved into printers_ or the vector grows.
    printer.destination = std::make_unique<SampleWriter>(printers_.empty() ? output : printer.file);
    const std::size_t keep = printers_.empty() ? samples_to_keep : 0;
    printer.output = std::make_unique<SampleOutput>(*printer.destination, frame_limit, keep);
    printers_.push_back(std::move(printer));
  }
}

std::vector<std::pair<int, std::string>> PrinterOutputs::destinations() const {
  std::vector<std::pair<int, std::string>> found;
  for (const Printer& printer : printers_)
    found.emplace_back(printer.destination->fd(), printer.destination_name);
  return found;
}

// The pointer stays valid for the life of this object, because the SampleOutput is held by
// unique_ptr and printers_ does not change after construction.
SampleOutput* PrinterOutputs::of(const std::string& usage_name) {
  for (Printer& printer : printers_)
    if (printer.usage_name == usage_name) return printer.output.get();
  return nullptr;
}

std::uint64_t PrinterOutputs::packets_started() const {
  // Starting from the largest value lets the first printer's count win the first min; with no
  // printers the answer is 0. Counts of 5 and 3 give 3.
  std::uint64_t fewest = printers_.empty() ? 0 : UINT64_MAX;
  for (const Printer& printer : printers_)
    fewest = std::min(fewest, printer.output->packets_started());
  return fewest;
}

std::uint64_t PrinterOutputs::samples() const {
  std::uint64_t total = 0;
  for (const Printer& printer : printers_) total += printer.output->samples();
  return total;
}

bool PrinterOutputs::limit_reached() const {
  // all_of is true for an empty list, so without the first test a waveform with no printers would
  // count as finished.
  return !printers_.empty() && std::all_of(printers_.begin(), printers_.end(),
                                           [](const auto& p) { return p.output->limit_reached(); });
}

// Waits on one printer at most, the first still short of its limit, then returns, so a call lasts
// about `limit` however many printers there are. limit_reached() tells whether all are done.
void PrinterOutputs::wait_for_limit(std::chrono::milliseconds limit) {
  for (const Printer& printer : printers_) {
    if (printer.output->limit_reached()) continue;
    printer.output->wait_for_limit(limit);  // woken at once when it is reached
    return;
  }
  // With nothing to wait on, sleeping keeps a caller that polls in a loop from spinning.
  if (printers_.empty()) std::this_thread::sleep_for(limit);
}

void PrinterOutputs::stop_admitting() {
  for (Printer& printer : printers_) printer.output->stop_admitting();
}

std::vector<std::int16_t> PrinterOutputs::kept_samples() const {
  return printers_.empty() ? std::vector<std::int16_t>{} : printers_.front().output->kept_samples();
}

std::vector<SampleOutput::KeptPacket> PrinterOutputs::kept_packets() const {
  return printers_.empty() ? std::vector<SampleOutput::KeptPacket>{}
                           : printers_.front().output->kept_packets();
}

std::uint64_t PrinterOutputs::whole_packets() const {
  std::uint64_t fewest = printers_.empty() ? 0 : UINT64_MAX;
  for (const Printer& printer : printers_)
    fewest = std::min(fewest, printer.output->whole_packets());
  return fewest;
}

std::string PrinterOutputs::failure() const {
  // First means first in SAD order, not earliest in time.
  for (const Printer& printer : printers_)
    if (std::string failed = printer.output->failure(); !failed.empty()) return failed;
  return {};
}

std::uint64_t PrinterOutputs::samples_not_written() const {
  std::uint64_t total = 0;
  for (const Printer& printer : printers_) total += printer.output->samples_not_written();
  return total;
}

void PrinterOutputs::give_up_after(std::chrono::steady_clock::time_point deadline) {
  for (Printer& printer : printers_) printer.output->give_up_after(deadline);
}

bool PrinterOutputs::close() {
  bool fine = true;
  // &= does not short-circuit, so the remaining outputs are still closed after one fails.
  for (Printer& printer : printers_) fine &= printer.output->close();
  return fine;
}

std::vector<std::string> PrinterOutputs::printer_names() const {
  std::vector<std::string> names;
  for (const Printer& printer : printers_) names.push_back(printer.usage_name);
  return names;
}

std::vector<std::filesystem::path> PrinterOutputs::other_files() const {
  std::vector<std::filesystem::path> files;
  for (const Printer& printer : printers_)
    if (printer.file) files.push_back(*printer.file);
  return files;
}

}  // namespace chainrun
