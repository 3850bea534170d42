#pragma once

#include "host/component_help.h"

namespace sigmfsource {

// The recording to replay: NAME.sigmf-meta, NAME.sigmf-data or the stem NAME.
inline constexpr char kFileId[] = "DCE:fbbefe21-f024-4c1e-aecc-ed85cdf8a57a";
inline constexpr char kFileName[] = "file";

inline constexpr host::PortHelp kPorts[] = {
    {"dataOut", "uses", "IDL:standardInterfaces/realChar:1.0",
     "bit packets, one bit per byte, from a recording of datatype ru8"},
    {"samplesOut", "uses", "IDL:standardInterfaces/realShort:1.0",
     "sample packets from a recording of datatype ri16_le"},
};

inline constexpr host::ComponentHelp kHelp = {
    "sigmfsource",
    "The SigMF replay source: at start reads the recording its string property\n"
    "file names (" "DCE:fbbefe21-f024-4c1e-aecc-ed85cdf8a57a" ") and sends it once, in the packets\n"
    "it was recorded in (one per annotation with a sample count, the rest in\n"
    "packets of 5060 items): bits (ru8) on dataOut, samples (ri16_le) on samplesOut.\n"
    "A stop ends the replay after the packet on its way.\n",
    kPorts,
    {}};

}  // namespace sigmfsource
