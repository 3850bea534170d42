#include "waveform/assembly_facts.h"

#include "waveform/facts.h"

namespace waveform {

int samples_per_bit(const profiles::Assembly& assembly) {
  for (const auto& instance : assembly.instances)
    for (const auto& value : instance.configuration())
      if (value.id == kSamplesPerBitId) return value.value;
  return kDefaultSamplesPerBit;
}

}  // namespace waveform
