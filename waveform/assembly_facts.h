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

}  // namespace waveform
