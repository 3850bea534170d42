#pragma once

#include "framework/idl/PortTypes.h"
#include "framework/idl/standardInterfaces.h"
#include "framework/provides_port.h"
#include "framework/uses_port.h"

namespace sca {

struct CharPackets {
  using Packet = PortTypes::CharSequence;
  using Element = CORBA::Char;
  using Interface = standardInterfaces::realChar;
  using Skeleton = POA_standardInterfaces::realChar;
};

struct ShortPackets {
  using Packet = PortTypes::ShortSequence;
  using Element = CORBA::Short;
  using Interface = standardInterfaces::realShort;
  using Skeleton = POA_standardInterfaces::realShort;
};

using CharPacketBuffer = PacketBuffer<PortTypes::CharSequence, CORBA::Char>;
using ShortPacketBuffer = PacketBuffer<PortTypes::ShortSequence, CORBA::Short>;

}  // namespace sca

// The four data ports of the chain: bit packets (realChar) and sample packets
// (realShort), each as a uses (_u) or provides (_p) port.
namespace standardInterfaces_i {

using realChar_u = sca::UsesPort<sca::CharPackets>;
using realShort_u = sca::UsesPort<sca::ShortPackets>;
using realChar_p = sca::ProvidesPort<sca::CharPackets>;
using realShort_p = sca::ProvidesPort<sca::ShortPackets>;

}  // namespace standardInterfaces_i
