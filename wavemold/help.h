/*
 * Constant help data for the pulse shaper: its ports and its property table gathered into kHelp,
 * which main hands to the host.
 */
#pragma once

#include "host/component_help.h"
#include "wavemold/properties.h"

namespace wavemold {

// Sample packets grow with interpol_fac: at 8, a bit packet of 5060 leaves as 40480 samples.
inline constexpr host::PortHelp kPorts[] = {
    {"dataIn", "provides", "IDL:standardInterfaces/realChar:1.0", "bit packets, up to 5 queued"},
    {"samplesOut", "uses", "IDL:standardInterfaces/realShort:1.0",
     "one sample packet per bit packet"},
};

inline constexpr host::ComponentHelp kHelp = {
    "wavemold",
    "The pulse shaper: turns every bit arriving on dataIn into interpol_fac signed\n"
    "16-bit samples, a 0 as a positive half-sine lobe and its negative mirror, a 1\n"
    "as a full pulse whose polarity flips after every 1, with the table values\n"
    "-2047..2047 mapped linearly onto min..max, and sends them on samplesOut.\n",
    kPorts, kProperties};

}  // namespace wavemold
