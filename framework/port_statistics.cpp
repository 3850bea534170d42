/*
 * Turns counter snapshots into the CORBA values that a port's query rows return. Both builders
 * fill a CF::Properties through one appending helper, and the connection lists are then each
 * wrapped in an Any of the outer sequence. Neither keeps state between calls.
 */
#include "framework/port_statistics.h"

namespace sca::port_statistics {

namespace {

template <class Value>
void add(CF::Properties& list, const char* id, const Value& value) {
  const CORBA::ULong at = list.length();
  list.length(at + 1);
  list[at].id = CORBA::string_dup(id);
  list[at].value <<= value;
}

}  // namespace

CF::Properties struct_value(const TrafficCounter::Snapshot& traffic, const QueueState* queue) {
  CF::Properties value;
  // The explicit CORBA types fix what each Any carries, and member<T> finds a value only when
  // asked for that same type.
  add(value, kPackets, CORBA::ULongLong{traffic.packets});
  add(value, kElements, CORBA::ULongLong{traffic.elements});
  add(value, kBytes, CORBA::ULongLong{traffic.bytes});
  add(value, kPacketsPerSecond, CORBA::Double{traffic.packets_per_second});
  add(value, kElementsPerSecond, CORBA::Double{traffic.elements_per_second});
  // The helper always inserts a value, so this member is appended by hand: its id is listed even
  // before the first packet.
  const CORBA::ULong at = value.length();
  value.length(at + 1);
  value[at].id = CORBA::string_dup(kSecondsSinceLastPacket);
  if (traffic.seconds_since_last_packet)
    value[at].value <<= CORBA::Double{*traffic.seconds_since_last_packet};
  if (queue != nullptr) {
    add(value, kQueueDepth, CORBA::ULong{queue->depth});
    add(value, kQueueCapacity, CORBA::ULong{queue->capacity});
    add(value, kQueuePeak, CORBA::ULong{queue->peak});
  }
  return value;
}

CORBA::AnySeq connections_value(
    const std::vector<std::pair<std::string, DeliveryCounter::Snapshot>>& connections) {
  CORBA::AnySeq value;
  value.length(static_cast<CORBA::ULong>(connections.size()));
  for (CORBA::ULong i = 0; i < value.length(); ++i) {
    const auto& [id, counts] = connections[i];
    CF::Properties connection;
    // Inserting a const char* copies the text, so the result does not depend on the snapshot's
    // strings.
    add(connection, kConnectionId, id.c_str());
    add(connection, kDelivered, CORBA::ULongLong{counts.delivered});
    add(connection, kFailed, CORBA::ULongLong{counts.failed});
    add(connection, kLastFailure, counts.last_failure.c_str());
    value[i] <<= connection;
  }
  return value;
}

}  // namespace sca::port_statistics
