#pragma once

#include "profiles/domain_profiles.h"

// What the waveform's facts say of an assembly read from its profiles.
namespace waveform {

// The samples per bit the shaper of assembly runs at: the value of the
// property kSamplesPerBitId (matched by id, so a renamed property still
// counts) of the first instance in start order that has it, as configure
// will give it (its PRF default, then the SAD's and --set's overrides, the
// last one winning); kDefaultSamplesPerBit when no instance has it.
int samples_per_bit(const profiles::Assembly& assembly);

// The samples per bit of the packets that reach the instance instance_id (a
// printer, say) in an assembly with several shapers: the value of
// kSamplesPerBitId, as configure will give it, of the nearest instance
// upstream of it along the connections (the instance itself first) that has
// it; samples_per_bit(assembly) when none upstream has it.
int samples_per_bit_into(const profiles::Assembly& assembly, const std::string& instance_id);

}  // namespace waveform
