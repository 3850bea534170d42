#pragma once

#include "framework/property_table.h"

namespace zmqbits {

// The bits of every packet sent on: 0 sends each message as a packet of its own.
inline constexpr sca::PropertyDescriptor kPacketBits = {
    "DCE:7c1f4e2a-9b36-4d0e-8a51-2f6c3d9e0b02",
    "packet_bits",
    5060,
    0,
    32767,
    "bits",
    "Bits of every packet sent on dataOut (5060: one bit frame's length); 0 sends each "
    "message as one packet."};

// The publisher to subscribe to: a string property, handled beside the table.
inline constexpr const char* kEndpointId = "DCE:7c1f4e2a-9b36-4d0e-8a51-2f6c3d9e0b01";
inline constexpr const char* kEndpointName = "endpoint";
inline constexpr const char* kDefaultEndpoint = "tcp://127.0.0.1:5555";

inline constexpr sca::PropertyDescriptor kProperties[] = {kPacketBits};

}  // namespace zmqbits
