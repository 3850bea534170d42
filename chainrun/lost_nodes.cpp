#include "chainrun/lost_nodes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "chainrun/deployment.h"
#include "framework/corba_error.h"
#include "framework/name_holder.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "framework/port_statistics.h"
#include "support/line_output.h"

namespace chainrun {

namespace {

// How often the values of the components on nodes are read, and how long
// one read may take.
constexpr auto kValuesInterval = std::chrono::seconds(1);
// A feeder connected again that has sent nothing for this long is held in a
// call into the lost node.
constexpr auto kStuckLimit = std::chrono::seconds(3);
constexpr auto kFeederLookInterval = std::chrono::milliseconds(500);
constexpr CORBA::ULong kValuesCallLimitMs = 2000;

// A reference of its own to resource, so that its time limit leaves the
// launcher's other calls on it alone.
CF::Resource_ptr timed_reference(CF::Resource_ptr resource) {
  CORBA::String_var text = scaSupport::ORB::orb->object_to_string(resource);
  CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(text.in());
  CF::Resource_var timed = CF::Resource::_narrow(object);
  if (!CORBA::is_nil(timed)) omniORB::setClientCallTimeout(timed, kValuesCallLimitMs);
  return timed._retn();
}

// "wavemold1 restarted on n4", "bitfeed1, wavemold1 restarted on n4",
// "wavemold1 restarted on n4, symdump1 restarted on n5".
std::string where_text(const std::vector<std::pair<std::string, std::string>>& placed) {
  std::string text;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const bool last_on_node = i + 1 == placed.size() || placed[i + 1].second != placed[i].second;
    text += placed[i].first + (last_on_node ? " restarted on " + placed[i].second : "");
    if (i + 1 < placed.size()) text += ", ";
  }
  return text;
}

std::string frames_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

}  // namespace

std::optional<std::string> replacement_node(const std::map<std::string, int>& answering_load) {
  // The map is ordered by name, and min_element keeps the first of equals.
  const auto least =
      std::min_element(answering_load.begin(), answering_load.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  if (least == answering_load.end()) return std::nullopt;
  return least->first;
}

std::string restart_lost_nodes(Deployment& deployment, bool cut_off) {
  for (const auto& lost : deployment.lost_nodes_in_use()) {
    // The gap runs from the last time the node answered.
    const auto answered = deployment.last_answered(lost);
    Deployment::Restart restart;
    try {
      restart = deployment.restart_elsewhere(lost, cut_off);
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& error) {
      return "node " + lost + " lost: " + error.what();
    }
    char after[32];
    std::snprintf(
        after, sizeof after, "%.1f",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count());
    support::write_error_line("chainrun: node " + lost + " lost: " + where_text(restart.placed) +
                              " after " + after + " s; " + frames_text(restart.frames_not_printed) +
                              " not printed");
  }
  return {};
}

std::string keep_the_chain_whole(Deployment& deployment) {
  deployment.remember_values();
  if (const std::string lost = deployment.lost_node(); !lost.empty()) {
    // A node that does not answer in time may be cut off rather than dead.
    const bool cut_off = lost.find("TIMEOUT") != std::string::npos;
    if (std::string problem = restart_lost_nodes(deployment, cut_off); !problem.empty())
      return problem;
  }
  std::optional<Deployment::Restart> held;
  try {
    held = deployment.restart_stuck_feeder();
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& error) {
    return std::string("restarting a component held by a call into a lost node failed: ") +
           error.what();
  }
  if (held) {
    const auto& [name, node] = held->placed.front();
    support::write_error_line("chainrun: " + name + " on " + node + " sent nothing for " +
                              std::to_string(kStuckLimit.count()) +
                              " s since it was connected again (a call into the lost node "
                              "holds it): restarted on " +
                              node + "; " + frames_text(held->frames_not_printed) + " not printed");
  }
  return {};
}

std::optional<Deployment::Restart> Deployment::restart_stuck_feeder() {
  Component* feeder = stuck_feeder();
  if (feeder == nullptr) return std::nullopt;
  return restart_in_place(*feeder);
}

std::vector<std::string> Deployment::lost_nodes_in_use() const {
  std::set<std::string> lost;
  for (const auto& c : components_)
    if (on_lost_node(c)) lost.insert(c.node);
  return {lost.begin(), lost.end()};
}

std::map<std::string, int> Deployment::answering_node_load() const {
  std::map<std::string, int> load;
  if (!nodes_) return load;
  for (const auto& [instance, node] : settings_.nodes)
    if (!nodes_->lost(node)) load.emplace(node, 0);
  for (const auto& c : components_)
    if (!c.node.empty() && !nodes_->lost(c.node)) ++load[c.node];
  return load;
}

Deployment::Restart Deployment::restart_elsewhere(const std::string& lost, bool cut_off) {
  lost_nodes_.insert(lost);
  std::vector<std::pair<Component*, std::string>> moved;
  for (auto& c : components_)
    if (c.node == lost) moved.emplace_back(&c, replacement_for(c));
  try {
    return restart_components(moved, cut_off);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& error) {
    throw std::runtime_error("restarting " + moved.front().first->instance->usage_name + " on " +
                             moved.front().second + " failed: " + error.what());
  }
}

// With --nodes, the placement's choice among those nodes (processor, OS,
// room; never a lost one), whose implementation then runs; else the least
// loaded node the run already uses.
std::string Deployment::replacement_for(const Component& c) {
  if (settings_.node_choice) {
    const NodeChoice choice = nodes_->choose_node(*c.instance, lost_nodes_);
    if (choice.implementation != nullptr)
      settings_.node_programs[c.instance->id] = choice.implementation->executable;
    else
      settings_.node_programs.erase(c.instance->id);
    return choice.node;
  }
  const auto node = replacement_node(answering_node_load());
  if (!node)
    throw std::runtime_error("no other node of the run answers to restart its components on");
  return *node;
}

Deployment::Restart Deployment::restart_components(
    const std::vector<std::pair<Component*, std::string>>& destinations, bool cut_off) {
  std::vector<Component*> moved;
  for (const auto& [c, node] : destinations) moved.push_back(c);
  const auto is_moved = [&](const Component& c) {
    return std::find(moved.begin(), moved.end(), &c) != moved.end();
  };
  Restart restart;
  for (const auto& [c, node] : destinations) {
    restart.placed.emplace_back(c->instance->usage_name, node);
    relaunch(*c, node);
  }
  for (Component* c : moved) {
    try {
      c->resource->initialize();
    } catch (const CORBA::Exception& error) {
      throw std::runtime_error(
          sca::failure_line(c->instance->usage_name, "initialize failed", error));
    }
    configure_one(*c, c->values.empty() ? c->instance->configuration() : c->values);
  }
  for (Component* c : moved) connect_downstream(*c);
  for (Component* c : moved) {
    try {
      c->resource->start();
      c->started = true;
    } catch (const CORBA::Exception& error) {
      throw std::runtime_error(sca::failure_line(c->instance->usage_name, "start failed", error));
    }
  }
  // What the components still running sent into the lost part and the
  // printers never received: read just before the new part takes over.
  std::vector<const profiles::Connection*> upstream;
  std::uint64_t sent = 0;
  for (const auto& connection : assembly_.connections) {
    Component& uses = component(connection.uses.instance_id);
    if (!is_moved(component(connection.provides.instance_id)) || is_moved(uses)) continue;
    upstream.push_back(&connection);
    sent = std::max(sent, packets_sent(uses, connection.uses.port));
  }
  const std::uint64_t printed = outputs_.packets_started();
  for (const auto* connection : upstream) {
    reconnect_upstream(*connection, component(connection->provides.instance_id));
    // A feeder that was in a call into a node cut off is still in it.
    Component& feeder = component(connection->uses.instance_id);
    if (cut_off)
      feeders_.push_back({&feeder, connection->uses.port,
                          packets_sent(feeder, connection->uses.port),
                          std::chrono::steady_clock::now()});
  }
  restart.frames_not_printed = sent > printed ? sent - printed : 0;
  return restart;
}

Deployment::Component* Deployment::stuck_feeder() {
  const auto now = std::chrono::steady_clock::now();
  if (feeders_.empty() || now - feeders_looked_ < kFeederLookInterval) return nullptr;
  feeders_looked_ = now;
  for (auto it = feeders_.begin(); it != feeders_.end();) {
    Component* feeder = it->component;
    if (on_lost_node(*feeder) || packets_sent(*feeder, it->port) > it->sent) {
      it = feeders_.erase(it);  // moving again, or sending: not stuck
      continue;
    }
    if (now - it->since < kStuckLimit) {
      ++it;
      continue;
    }
    feeders_.erase(it);
    return feeder;
  }
  return nullptr;
}

Deployment::Restart Deployment::restart_in_place(Component& c) {
  // Its ORB still answers; only the thread in the call is held. releaseObject
  // ends the process, and the node reaps (or ends) it.
  try {
    CF::Resource_var timed = timed_reference(c.resource);
    if (!CORBA::is_nil(timed)) timed->releaseObject();
  } catch (const CORBA::Exception&) {
  }
  if (c.node_pid)
    nodes_->finish(c.node, *c.node_pid, c.instance->usage_name, c.resource, settings_.exit_limit);
  return restart_components({{&c, c.node}}, true);
}

// The program on the lost node is not asked anything: it may be cut off
// rather than dead, and every call would wait out its limit. Its binding,
// while still the one it made, goes, so that the new program's is the only one.
void Deployment::relaunch(Component& c, const std::string& node) {
  const std::string& name = c.instance->usage_name;
  try {
    CosNaming::NamingContext_var context = naming_context();
    CORBA::Object_var left = scaSupport::bound_object(context, name.c_str());
    if (!CORBA::is_nil(left) && left->_is_equivalent(c.resource))
      context->unbind(scaSupport::one_part_name(name.c_str()));
  } catch (const CORBA::Exception&) {
    // The new program's binding replaces it all the same.
  }
  made_connections_.erase(
      std::remove_if(made_connections_.begin(), made_connections_.end(),
                     [&](const MadeConnection& made) { return made.uses == &c; }),
      made_connections_.end());
  c.node = node;
  c.started = false;
  c.unresponsive = false;
  c.resource = CF::Resource::_nil();
  c.watched = CF::Resource::_nil();
  const auto program = settings_.node_programs.find(c.instance->id);
  c.node_pid =
      nodes_->execute(node, *c.instance,
                      program == settings_.node_programs.end() ? std::string() : program->second);
  wait_for_own_binding(c);
}

void Deployment::connect_downstream(Component& restarted) {
  for (const auto& connection : assembly_.connections) {
    if (connection.uses.instance_id != restarted.instance->id) continue;
    const Component& provides = component(connection.provides.instance_id);
    connect_one(restarted, connection);
    if (outputs_.of(provides.instance->usage_name) != nullptr && !provides.process) {
      retire_gates(connection.id, true);
      add_tap(connection);
    }
  }
}

// The peer's uses port still holds the connection to the lost program: it is
// removed and made again, under the same id, to the new one.
void Deployment::reconnect_upstream(const profiles::Connection& connection, Component& restarted) {
  Component& uses = component(connection.uses.instance_id);
  const auto made = std::find_if(
      made_connections_.begin(), made_connections_.end(),
      [&](const MadeConnection& m) { return m.uses == &uses && m.id == connection.id; });
  const std::string what = "cannot connect " + uses.instance->usage_name + "." +
                           connection.uses.port + " to " + restarted.instance->usage_name + "." +
                           connection.provides.port + " again";
  try {
    CF::Port_var port;
    if (made != made_connections_.end()) {
      port = CF::Port::_duplicate(made->port);
      made_connections_.erase(made);
      try {
        port->disconnectPort(connection.id.c_str());
      } catch (const CF::Port::InvalidPort&) {
        // Not connected any more: nothing to undo.
      }
    } else {
      CORBA::Object_var port_object = uses.resource->getPort(connection.uses.port.c_str());
      port = sca::narrow<CF::Port>(port_object,
                                   uses.instance->usage_name + "." + connection.uses.port);
    }
    CORBA::Object_var target = target_of(connection);
    port->connectPort(target, connection.id.c_str());
    made_connections_.push_back({&uses, std::move(port), connection.id});
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(sca::failure_line(connection.id, what, error));
  }
}

void Deployment::remember_values() {
  const auto now = std::chrono::steady_clock::now();
  if (!nodes_ || now - values_read_ < kValuesInterval) return;
  values_read_ = now;
  for (auto& c : components_) {
    if (c.node.empty() || on_lost_node(c) || !c.started) continue;
    auto values = c.values.empty() ? c.instance->configuration() : c.values;
    if (values.empty()) continue;
    CF::Properties asked;
    asked.length(static_cast<CORBA::ULong>(values.size()));
    for (CORBA::ULong i = 0; i < values.size(); ++i) asked[i].id = values[i].id.c_str();
    try {
      if (CORBA::is_nil(c.watched)) c.watched = timed_reference(c.resource);
      if (CORBA::is_nil(c.watched)) continue;
      c.watched->query(asked);
    } catch (const CORBA::Exception&) {
      continue;  // a node slow to answer is the watch's to judge; the last values stay
    }
    for (CORBA::ULong i = 0; i < asked.length(); ++i) {
      CORBA::Short value = 0;
      if (!(asked[i].value >>= value)) continue;
      for (auto& known : values)
        if (known.id == asked[i].id.in()) known.value = value;
    }
    c.values = std::move(values);
  }
}

// The packets a uses port has sent, from its port statistics; 0 when they
// cannot be read.
std::uint64_t Deployment::packets_sent(Component& feeder, const std::string& port) {
  CF::Properties asked;
  asked.length(1);
  asked[0].id = (sca::port_statistics::kStructPrefix + port).c_str();
  try {
    feeder.resource->query(asked);
  } catch (const CORBA::Exception& error) {
    note_failure(feeder, "cannot read the statistics of " + port, error);
    return 0;
  }
  const CF::Properties* members = nullptr;
  if (asked.length() != 1 || !(asked[0].value >>= members)) return 0;
  return sca::port_statistics::member<CORBA::ULongLong>(*members, sca::port_statistics::kPackets)
      .value_or(0);
}

}  // namespace chainrun
