/*
 * Supplies the constant help that main hands to the component runner; its property table is the
 * same kProperties the servant binds, so the two cannot differ.
 */
#pragma once

#include "bitfeed/properties.h"
#include "host/component_help.h"

namespace bitfeed {

inline constexpr host::PortHelp kPorts[] = {
    {"dataOut", "uses", "IDL:standardInterfaces/realChar:1.0", "bit packets, one bit per byte"},
};

inline constexpr host::ComponentHelp kHelp = {
    "bitfeed",
    "The bit-frame generator: between start and stop, sends bit frames of 5060 bits\n"
    "(4992 ones, then a fixed 68-bit tail) on dataOut, each followed by a pause of\n"
    "delay ms, or, while type_of_output is 1, 68-bit zero packets back to back.\n",
    kPorts, kProperties};

}  // namespace bitfeed
