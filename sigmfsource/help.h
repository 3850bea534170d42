#pragma once

#include "host/component_help.h"

namespace sigmfsource {

// The recording to replay: NAME.sigmf-meta, NAME.sigmf-data or the stem NAME.
inline constexpr char kFileId[] = "DCE:fbbefe21-f024-4c1e-aecc-ed85cdf8a57a";

inline constexpr host::PortHelp kPorts[] = {
    {"dataOut", "uses", "IDL:standardInterfaces/realChar:1.0",
     "bit packets, one bit per byte, from a recording of datatype ru8"},
    {"samplesOut", "uses", "IDL:standardInterfaces/realShort:1.0",
     "sample packets from a recording of datatype ri16_le"},
};

inline constexpr host::ComponentHelp kHelp = {
    "sigmfsource",
    "The SigMF replay source: at start reads the recording that its string\n"
    "property file (DCE:fbbefe21-f024-4c1e-aecc-ed85cdf8a57a) names, as\n"
    "NAME.sigmf-meta, NAME.sigmf-data or NAME, and sends it once in the packets it\n"
    "was recorded in (one per annotation with a sample count, the rest in packets\n"
    "of 5060 items): bits (ru8) on dataOut, samples (ri16_le) on samplesOut. A\n"
    "stop ends the replay after the packet on its way. The properties listed\n"
    "below are the 16-bit ones; file is its only other.\n",
    kPorts,
    {}};

}  // namespace sigmfsource
