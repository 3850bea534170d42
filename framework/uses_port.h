#pragma once

#include <omniORB4/CORBA.h>
#include <omnithread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/corba_error.h"
#include "framework/idl/CF.h"
#include "framework/orb.h"
#include "framework/port_statistics.h"
#include "framework/receiver_probe.h"
#include "framework/servant_ownership.h"
#include "support/delivery_reports.h"
#include "support/line_output.h"

namespace sca {

// The output side of a data connection. Its CORBA object is a CF::Port, through
// which a deployer connects provides ports of the packet interface; pushPacket
// then hands each packet to every connection, in the order they were made.
//
// Traits supply Packet (the sequence type) and Interface (the provides side).
template <class Traits>
class UsesPort {
 public:
  using Packet = typename Traits::Packet;
  using Interface = typename Traits::Interface;

  explicit UsesPort(const char* name);
  ~UsesPort();
  UsesPort(const UsesPort&) = delete;
  UsesPort& operator=(const UsesPort&) = delete;

  // A new reference to the CF::Port object when name is this port's, else nil.
  CORBA::Object_ptr getPort(const char* name);

  // Delivers to every connection. A connection whose peer fails is skipped for
  // this packet, the others still get it, and nothing is thrown; the failures
  // are reported on standard error as support::DeliveryReports says (the first
  // at once, then a summary at most once a second, then the recovery).
  // Connections made or removed meanwhile are safe: each call works on the list
  // as it stood when the call began.
  void pushPacket(const Packet& packet);

  std::size_t connection_count() const;

  // The port's statistics (read-only properties, see port_statistics.h).
  const std::string& name() const { return name_; }
  CF::Properties statistics_value() const;
  CORBA::AnySeq connections_value() const;

 private:
  struct Connection {
    Connection(const std::string& port, const char* connection_id)
        : id(connection_id),
          reports("port \"" + port + "\": connection \"" + connection_id + "\"") {}
    std::string id;
    typename Interface::_var_type peer;
    std::atomic<bool> failing{false};  // lets a delivery skip the lock while all is well
    std::mutex reports_mutex;
    support::DeliveryReports reports;
    DeliveryCounter deliveries;
  };
  using ConnectionList = std::vector<std::shared_ptr<Connection>>;

  class Connector : public virtual POA_CF::Port {
   public:
    explicit Connector(UsesPort& owner) : owner_(owner) {}
    void connectPort(CORBA::Object_ptr connection, const char* connectionId) override {
      owner_.connect(connection, connectionId);
    }
    void disconnectPort(const char* connectionId) override { owner_.disconnect(connectionId); }

   private:
    UsesPort& owner_;
  };

  void connect(CORBA::Object_ptr connection, const char* id);
  void disconnect(const char* id);
  std::shared_ptr<const ConnectionList> current() const;
  void note_failure(Connection& connection, const Packet& packet, const CORBA::Exception& error);
  void note_delivery(Connection& connection);
  static void say(const std::optional<std::string>& line);

  const std::string name_;
  mutable omni_mutex mutex_;  // guards connections_ (the pointer, not the list it points to)
  std::shared_ptr<const ConnectionList> connections_;
  TrafficCounter traffic_;
  // Last, so that it goes first: connects in progress are waited for while the
  // port is still whole.
  ActivatedServant<Connector> connector_;
};

template <class Traits>
UsesPort<Traits>::UsesPort(const char* name)
    : name_(name),
      connections_(std::make_shared<ConnectionList>()),
      connector_(new Connector(*this)) {}

template <class Traits>
UsesPort<Traits>::~UsesPort() = default;

template <class Traits>
CORBA::Object_ptr UsesPort<Traits>::getPort(const char* name) {
  if (std::strcmp(name, name_.c_str()) != 0) return CORBA::Object::_nil();
  return connector_.reference();
}

template <class Traits>
std::shared_ptr<const typename UsesPort<Traits>::ConnectionList> UsesPort<Traits>::current() const {
  omni_mutex_lock lock(mutex_);
  return connections_;
}

template <class Traits>
std::size_t UsesPort<Traits>::connection_count() const {
  return current()->size();
}

template <class Traits>
CF::Properties UsesPort<Traits>::statistics_value() const {
  return port_statistics::struct_value(traffic_.snapshot(), nullptr);
}

template <class Traits>
CORBA::AnySeq UsesPort<Traits>::connections_value() const {
  std::vector<std::pair<std::string, DeliveryCounter::Snapshot>> connections;
  for (const auto& connection : *current())
    connections.emplace_back(connection->id, connection->deliveries.snapshot());
  return port_statistics::connections_value(connections);
}

template <class Traits>
void UsesPort<Traits>::connect(CORBA::Object_ptr connection, const char* id) {
  if (CORBA::is_nil(connection))
    throw CF::Port::InvalidPort(1, "the connection is a nil reference");
  typename Interface::_var_type peer;
  try {
    peer = Interface::_narrow(connection);
  } catch (const CORBA::Exception& error) {
    throw CF::Port::InvalidPort(2,
                                ("the connection cannot be reached: " + describe(error)).c_str());
  }
  if (CORBA::is_nil(peer)) {
    throw CF::Port::InvalidPort(
        3, (std::string("the connection is not a ") + Interface::_PD_repoId).c_str());
  }

  auto added = std::make_shared<Connection>(name_, id);
  added->peer = peer._retn();

  omni_mutex_lock lock(mutex_);
  for (const auto& existing : *connections_) {
    if (existing->id == id) throw CF::Port::OccupiedPort();
  }
  auto next = std::make_shared<ConnectionList>(*connections_);
  next->push_back(std::move(added));
  connections_ = std::move(next);
}

template <class Traits>
void UsesPort<Traits>::disconnect(const char* id) {
  std::shared_ptr<Connection> removed;
  {
    omni_mutex_lock lock(mutex_);
    auto next = std::make_shared<ConnectionList>();
    next->reserve(connections_->size());
    for (const auto& existing : *connections_) {
      if (!removed && existing->id == id) {
        removed = existing;
        continue;
      }
      next->push_back(existing);
    }
    if (!removed)
      throw CF::Port::InvalidPort(4, (std::string("no connection with id ") + id).c_str());
    connections_ = std::move(next);
  }
  std::lock_guard<std::mutex> lock(removed->reports_mutex);
  say(removed->reports.closed());
}

template <class Traits>
void UsesPort<Traits>::say(const std::optional<std::string>& line) {
  if (line) support::write_error_line(*line);
}

template <class Traits>
void UsesPort<Traits>::note_failure(Connection& connection, const Packet& packet,
                                    const CORBA::Exception& error) {
  const std::size_t bytes = packet.length() * sizeof(typename Traits::Element);
  // Only a receiver still there after the connection broke refused the message itself.
  const bool answers = connection_broke(error) && receiver_answers(connection.peer.in());
  const std::string reason = delivery_failure(error, bytes, answers);
  std::lock_guard<std::mutex> lock(connection.reports_mutex);
  say(connection.reports.failed(support::DeliveryReports::Clock::now(), reason));
  connection.failing = true;
}

template <class Traits>
void UsesPort<Traits>::note_delivery(Connection& connection) {
  if (!connection.failing.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(connection.reports_mutex);
  say(connection.reports.delivered());
  connection.failing = false;
}

template <class Traits>
void UsesPort<Traits>::pushPacket(const Packet& packet) {
  const std::shared_ptr<const ConnectionList> connections = current();
  for (const auto& connection : *connections) {
    try {
      port_statistics::counted(connection->deliveries,
                               [&] { connection->peer->pushPacket(packet); });
    } catch (const CORBA::Exception& error) {
      note_failure(*connection, packet, error);
      continue;
    }
    note_delivery(*connection);
  }
  traffic_.record(packet.length(), packet.length() * sizeof(typename Traits::Element));
}

}  // namespace sca
