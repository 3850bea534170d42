#pragma once

#include <omniORB4/CORBA.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/corba_error.h"
#include "framework/idl/CF.h"
#include "framework/property_table.h"
#include "framework/traffic_counter.h"

// The statistics of a component's ports, read through query as read-only
// properties: per port one struct "port_statistics::<port>" (its value a
// CF::Properties), and per uses port one struct sequence
// "port_connections::<port>" with one struct per connection. The component's
// PRF declares both with the member ids below.
namespace sca::port_statistics {

inline constexpr const char* kStructPrefix = "port_statistics::";
inline constexpr const char* kConnectionsPrefix = "port_connections::";

// Members of a port's struct.
inline constexpr const char* kPackets = "port_statistics::packets";
inline constexpr const char* kElements = "port_statistics::elements";
inline constexpr const char* kBytes = "port_statistics::bytes";
inline constexpr const char* kPacketsPerSecond = "port_statistics::packets_per_second";
inline constexpr const char* kElementsPerSecond = "port_statistics::elements_per_second";
inline constexpr const char* kSecondsSinceLastPacket = "port_statistics::seconds_since_last_packet";
inline constexpr const char* kQueueDepth = "port_statistics::queue_depth";  // provides ports only
inline constexpr const char* kQueueCapacity = "port_statistics::queue_capacity";
inline constexpr const char* kQueuePeak = "port_statistics::queue_peak";

// Members of one connection's struct.
inline constexpr const char* kConnectionId = "port_connections::connection_id";
inline constexpr const char* kDelivered = "port_connections::delivered";
inline constexpr const char* kFailed = "port_connections::failed";
inline constexpr const char* kLastFailure = "port_connections::last_failure";

// The member `id` of a port's or a connection's struct as read back through
// query, or nothing when it is missing or of another type.
template <class T>
std::optional<T> member(const CF::Properties& members, std::string_view id) {
  for (CORBA::ULong i = 0; i < members.length(); ++i) {
    T value{};
    if (id == members[i].id.in() && (members[i].value >>= value)) return value;
  }
  return std::nullopt;
}

struct QueueState {
  unsigned depth = 0;
  unsigned capacity = 0;
  unsigned peak = 0;
};

// A port's struct value. The time since the last packet is left empty (a
// null Any) until a packet has passed; queue members only for a provides port.
CF::Properties struct_value(const TrafficCounter::Snapshot& traffic, const QueueState* queue);

// A uses port's connections, as a sequence of Anys each holding a CF::Properties.
CORBA::AnySeq connections_value(
    const std::vector<std::pair<std::string, DeliveryCounter::Snapshot>>& connections);

// Counts one delivery over a connection: a CORBA exception from deliver is
// counted as a failure with its description, then passed on.
template <class Deliver>
void counted(DeliveryCounter& counter, Deliver&& deliver) {
  try {
    deliver();
  } catch (const CORBA::Exception& error) {
    counter.failed(describe(error));
    throw;
  }
  counter.delivered();
}

// Binds the statistics of each port into a servant's property table. A port
// offers name(), statistics_value() and, for a uses port, connections_value().
template <class... Ports>
void publish(PropertyTable& table, Ports*... ports) {
  const auto one = [&table](auto* port) {
    table.bind_readonly(kStructPrefix + port->name(),
                        [port](CORBA::Any& value) { value <<= port->statistics_value(); });
    if constexpr (requires { port->connections_value(); }) {
      table.bind_readonly(kConnectionsPrefix + port->name(),
                          [port](CORBA::Any& value) { value <<= port->connections_value(); });
    }
  };
  (one(ports), ...);
}

}  // namespace sca::port_statistics
