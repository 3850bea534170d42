#include "chainrun/node_placement.h"

#include <omniORB4/CORBA.h>

#include <omniORB4/Naming.hh>
#include <stdexcept>
#include <thread>

#include "framework/corba_error.h"
#include "framework/execute_parameters.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "support/line_output.h"

namespace chainrun {

namespace {

using namespace std::chrono_literals;

// execute may take a moment on a loaded host, terminate waits for the program
// to end; neither should take longer than this.
constexpr CORBA::ULong kNodeCallLimitMs = 15000;
// How long a node may take to answer "are you there" during the run, and how
// long a call on a component of a lost node may take.
constexpr CORBA::ULong kLivenessLimitMs = 2000;
constexpr auto kLivenessInterval = 500ms;

// A reference of its own to the object of reference, so that a time limit
// set on it leaves the other's alone.
CORBA::Object_ptr second_reference(CORBA::Object_ptr reference) {
  CORBA::String_var text = scaSupport::ORB::orb->object_to_string(reference);
  return scaSupport::ORB::orb->string_to_object(text.in());
}

CF::DataType string_property(const char* id, const std::string& value) {
  CF::DataType property;
  property.id = CORBA::string_dup(id);
  property.value <<= value.c_str();
  return property;
}

}  // namespace

std::map<std::string, std::string> place_on_nodes(const profiles::Assembly& assembly,
                                                  const std::vector<std::string>& placements,
                                                  const std::optional<std::string>& default_node) {
  std::map<std::string, std::string> placed;
  if (default_node)
    for (const auto& instance : assembly.instances) placed[instance.id] = *default_node;
  for (const auto& placement : placements) {
    const auto equals = placement.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == placement.size())
      throw std::invalid_argument("--node " + placement + ": expected INSTANCE=NODE_NAME");
    const auto* instance = assembly.find_instance(placement.substr(0, equals));
    if (instance == nullptr)
      throw std::invalid_argument("--node " + placement + ": the waveform has no instance " +
                                  placement.substr(0, equals));
    placed[instance->id] = placement.substr(equals + 1);
  }
  return placed;
}

NodePlacement::NodePlacement(std::string naming) : naming_(std::move(naming)) {}

CORBA::Object_ptr NodePlacement::bound_object(const std::string& name) {
  CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(naming_.c_str());
  CosNaming::NamingContext_var context =
      sca::narrow<CosNaming::NamingContext>(object, "the naming service at " + naming_);
  try {
    return context->resolve(scaSupport::one_part_name(name.c_str()));
  } catch (const CosNaming::NamingContext::NotFound&) {
    return CORBA::Object::_nil();
  }
}

NodePlacement::Node& NodePlacement::node(const std::string& name) {
  if (const auto found = nodes_.find(name); found != nodes_.end()) return found->second;
  const std::string what = "node " + name;
  CORBA::Object_var object;
  try {
    object = bound_object(name);
    if (CORBA::is_nil(object))
      throw std::runtime_error(what + " is not bound in the naming service at " + naming_ +
                               " (is chainnode " + name + " running there?)");
    Node placed;
    placed.device = sca::narrow<CF::ExecutableDevice>(object, what);
    omniORB::setClientCallTimeout(placed.device, kNodeCallLimitMs);
    placed.watch = second_reference(placed.device);
    omniORB::setClientCallTimeout(placed.watch, kLivenessLimitMs);
    return nodes_.emplace(name, std::move(placed)).first->second;
  } catch (const sca::WrongInterface& error) {
    throw std::runtime_error(error.what());
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(what + ": cannot resolve it in " + naming_ + ": " +
                             sca::describe(error));
  }
}

NodePlacement::ProcessId NodePlacement::execute(const std::string& node_name,
                                                const profiles::ComponentInstance& instance) {
  Node& placed = node(node_name);
  const std::string& program = instance.package.executable;
  const std::string what =
      instance.usage_name + ": node " + node_name + " cannot execute " + program + ": ";
  CF::Properties parameters;
  parameters.length(2);
  parameters[0] = string_property(sca::kComponentIdentifierParameter, instance.id);
  parameters[1] = string_property(sca::kNameBindingParameter, instance.usage_name);
  try {
    const ProcessId pid = placed.device->execute(program.c_str(), CF::Properties(), parameters);
    placed.usage_names.push_back(instance.usage_name);
    return pid;
  } catch (const CF::ExecutableDevice::ExecuteFail& error) {
    throw std::runtime_error(what + error.msg.in());
  } catch (const CF::InvalidFileName& error) {
    throw std::runtime_error(what + error.msg.in());
  } catch (const CF::Device::InvalidState& error) {
    throw std::runtime_error(what + error.msg.in());
  } catch (const CORBA::SystemException& error) {
    throw std::runtime_error(instance.usage_name + ": node " + node_name +
                             " does not answer: " + sca::describe(error));
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(what + sca::describe(error));
  }
}

// The program has unbound its name and its ORB no longer takes calls: it is
// on its way out, and a terminate now only reaps it.
bool NodePlacement::let_go(const std::string& usage_name, CF::Resource_ptr resource) {
  try {
    CORBA::Object_var bound = bound_object(usage_name);
    if (!CORBA::is_nil(bound) && bound->_is_equivalent(resource)) return false;
    return resource->_non_existent();
  } catch (const CORBA::SystemException&) {
    return true;
  } catch (const std::exception&) {
    return false;  // the naming service cannot be asked: keep waiting
  }
}

bool NodePlacement::finish(const std::string& node_name, ProcessId pid,
                           const std::string& usage_name, CF::Resource_ptr resource,
                           std::chrono::milliseconds limit) {
  if (lost(node_name)) return true;  // reported already; its programs died with it
  bool ended_alone = CORBA::is_nil(resource);
  if (!ended_alone) omniORB::setClientCallTimeout(resource, kLivenessLimitMs);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_alone && !(ended_alone = let_go(usage_name, resource)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const std::string who =
      usage_name + " (pid " + std::to_string(pid) + " on node " + node_name + ")";
  try {
    node(node_name).device->terminate(pid);
  } catch (const CF::ExecutableDevice::InvalidProcess&) {
    return true;  // it had ended and the node had reaped it
  } catch (const CORBA::Exception& error) {
    support::write_error_line("chainrun: " + who + ": terminate failed: " + sca::describe(error));
    return false;
  }
  if (!ended_alone) {
    support::write_error_line("chainrun: " + who + ": still running " +
                              std::to_string(limit.count()) +
                              " ms after releaseObject; terminated");
  }
  return ended_alone;
}

std::string NodePlacement::newly_lost() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_check_ < kLivenessInterval) return {};
  last_check_ = now;
  for (auto& [name, placed] : nodes_) {
    if (lost(name)) continue;
    std::string problem;
    try {
      if (placed.watch->_non_existent()) problem = "its object is gone";
    } catch (const CORBA::Exception& error) {
      problem = sca::describe(error);
    }
    if (problem.empty()) continue;
    lost_.insert(name);
    std::string programs;
    for (const auto& usage_name : placed.usage_names)
      programs += (programs.empty() ? "" : ", ") + usage_name;
    return "node " + name + " (running " + programs + ") stopped answering: " + problem;
  }
  return {};
}

void NodePlacement::bound_calls(CF::Resource_ptr resource) {
  omniORB::setClientCallTimeout(resource, kLivenessLimitMs);
}

}  // namespace chainrun
