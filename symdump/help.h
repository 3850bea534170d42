/*
 * Constant help data for the component: its one port, its description and the kind of its standard
 * output, which main passes to host::run_component.
 */
#pragma once

#include "host/component_help.h"

namespace symdump {

inline constexpr host::PortHelp kPorts[] = {
    {"in", "provides", "IDL:standardInterfaces/realShort:1.0", "sample packets, up to 5 queued"},
};

inline constexpr host::ComponentHelp kHelp = {
    "symdump",
    "The sample printer: writes every sample arriving on in as one line\n"
    "\"Symbol <index>: <value>\" on standard output, numbered from 0 in each packet.\n",
    kPorts,
    {},
    host::StandardOutput::product};

}  // namespace symdump
