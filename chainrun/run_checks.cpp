/*
 * Answers, from the assembly and the file system alone, whether a run could produce anything and
 * whether its files could be written. The frame check looks for zero samples per bit first, then
 * follows the connections from the generators and returns the reason for the first printer they
 * miss; an empty string means no obstacle was found.
 */
#include "chainrun/run_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "chainrun/printer_outputs.h"
#include "waveform/assembly_facts.h"
#include "waveform/facts.h"

namespace chainrun {

namespace {

// uses selects the side: true looks for a uses port, false for a provides port.
bool has_port(const profiles::ComponentInstance& instance, bool uses) {
  return std::any_of(instance.package.ports.begin(), instance.package.ports.end(),
                     [uses](const auto& port) { return port.uses == uses; });
}

// The instances that packets from the generators reach, the generators included.
std::set<std::string> reached_from_generators(const profiles::Assembly& assembly) {
  std::set<std::string> reached;
  for (const auto& instance : assembly.instances)
    if (!has_port(instance, false)) reached.insert(instance.id);
  // Repeats until a pass adds nothing, since connections may be listed in any order. With
  // generator A and the list B to C, A to B, the first pass adds B, the second C, and the third
  // ends the loop. Cycles end too, because an instance is inserted only once.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& connection : assembly.connections)
      if (reached.count(connection.uses.instance_id) != 0)
        grew |= reached.insert(connection.provides.instance_id).second;
  }
  return reached;
}

}  // namespace

std::string why_no_frame_can_arrive(const profiles::Assembly& assembly) {
  if (waveform::samples_per_bit(assembly) == 0)
    return std::string(waveform::kSamplesPerBitName) +
           " is 0, so every sample packet is empty and no frame can be printed";
  // With several shapers, each printer's own.
  for (const auto& instance : assembly.instances)
    if (is_printer(instance) && waveform::samples_per_bit_into(assembly, instance.id) == 0)
      return std::string(waveform::kSamplesPerBitName) + " is 0 before the printer " +
             instance.usage_name + ", so every sample packet it receives is empty and no frame "
             "can be printed";
  const std::set<std::string> reached = reached_from_generators(assembly);
  bool any_printer = false;
  for (const auto& instance : assembly.instances) {
    if (!is_printer(instance)) continue;
    any_printer = true;
    // One unreached printer is enough to give a reason, even if others are reached.
    if (reached.count(instance.id) == 0)
      return "no connection leads from the generator to the printer " + instance.usage_name +
             ", so no frame can be printed";
  }
  if (!any_printer) return "the waveform has no printer (a component without uses ports)";
  return {};
}

void check_writable(const std::filesystem::path& file, const std::string& what) {
  // This has to be known before open, because O_CREAT makes the file exist.
  const bool existed = ::access(file.c_str(), F_OK) == 0;
  // Without O_TRUNC, an existing file keeps its contents through the check.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    throw std::runtime_error("cannot write " + what + " " + file.string() + ": " +
                             std::strerror(errno));
  ::close(fd);
  if (!existed) ::unlink(file.c_str());
}

}  // namespace chainrun
