/*
 * Gathers the component's one port, its property table and its description into kHelp, the
 * constant the process entry hands to host::run_component.
 */
#pragma once

#include "host/component_help.h"
#include "zmqbits/properties.h"

namespace zmqbits {

inline constexpr host::PortHelp kPorts[] = {
    {"dataOut", "uses", "IDL:standardInterfaces/realChar:1.0", "bit packets, one bit per byte"},
};

// The text itself describes endpoint, because kProperties holds only packet_bits.
inline constexpr host::ComponentHelp kHelp = {
    "zmqbits",
    "The ZeroMQ bit source: between start and stop, subscribes to a ZeroMQ\n"
    "publisher of bytes (GNU Radio's zeromq pub_sink, item size 1, one bit per\n"
    "byte) at the string property endpoint (DCE:7c1f4e2a-9b36-4d0e-8a51-2f6c3d9e0b01,\n"
    "default tcp://127.0.0.1:5555; tcp://ADDRESS:PORT with a numeric address, or\n"
    "ipc://PATH) and sends the bytes' lowest bits on dataOut in packets of\n"
    "packet_bits.\n",
    kPorts, kProperties, host::StandardOutput::diagnostics};

}  // namespace zmqbits
