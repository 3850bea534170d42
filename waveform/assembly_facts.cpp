/*
 * Finds the samples per bit in an assembly's configured properties, for the assembly as a whole or
 * for what reaches one instance. Both searches ask own_samples_per_bit about one instance at a
 * time. The upstream search falls back on the whole-assembly one, which ends at
 * kDefaultSamplesPerBit.
 */
#include "waveform/assembly_facts.h"

#include <deque>
#include <optional>
#include <set>

#include "waveform/facts.h"

namespace waveform {

namespace {

std::optional<int> own_samples_per_bit(const profiles::ComponentInstance& instance) {
  for (const auto& value : instance.configuration())
    if (value.id == kSamplesPerBitId) return value.value;
  return std::nullopt;
}

}  // namespace

int samples_per_bit(const profiles::Assembly& assembly) {
  for (const auto& instance : assembly.instances)
    if (const auto value = own_samples_per_bit(instance)) return *value;
  return kDefaultSamplesPerBit;
}

int samples_per_bit_into(const profiles::Assembly& assembly, const std::string& instance_id) {
  // Breadth first against the flow, so the shaper nearest the instance wins.
  std::deque<std::string> next = {instance_id};
  // An id is queued only when first seen, so a loop of connections still ends.
  std::set<std::string> seen = {instance_id};
  while (!next.empty()) {
    const profiles::ComponentInstance* instance = assembly.find_instance(next.front());
    if (instance != nullptr && instance->id == next.front())
      if (const auto value = own_samples_per_bit(*instance)) return *value;
    for (const auto& connection : assembly.connections)
      if (connection.provides.instance_id == next.front() &&
          seen.insert(connection.uses.instance_id).second)
        next.push_back(connection.uses.instance_id);
    // Popped last, since the scan above still reads the front id.
    next.pop_front();
  }
  return samples_per_bit(assembly);
}

}  // namespace waveform
