#pragma once

#include "framework/property_table.h"
#include "waveform/facts.h"
#include "wavemold/shaping.h"

namespace wavemold {

// The pulse shaper's properties, in member order (simple_0_value ... simple_3_value).
inline constexpr sca::PropertyDescriptor kProperties[] = {
    {"DCE:91b6c8c8-34bc-11de-93cb-000c29aafdf2", "max", 2047, -32768, 32767, "sample level",
     "Output level where the signed table value is +2047."},
    {"DCE:9c88f096-34bc-11de-93cb-000c29aafdf2", "min", -2047, -32768, 32767, "sample level",
     "Output level where the signed table value is -2047."},
    {"DCE:9abd2ccc-34c7-11de-93cb-000c29aafdf2", "sign", 1, -32768, 32767, "multiplier",
     "Polarity at the first bit of every packet; magnitudes above 1 scale the pulse (saturating)."},
    {waveform::kSamplesPerBitId, waveform::kSamplesPerBitName, waveform::kDefaultSamplesPerBit, 0,
     kMaxInterpolFac, "samples per bit", "Samples per bit (0: no samples)."},
};

}  // namespace wavemold
