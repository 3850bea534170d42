#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/idl/CF.h"
#include "profiles/domain_profiles.h"

namespace chainrun {

// Where each instance runs: instance id -> node name, from "INSTANCE=NODE"
// settings (usage name or instantiation id) and a node for the rest. Instances
// in neither run here. Throws std::invalid_argument naming the setting.
std::map<std::string, std::string> place_on_nodes(const profiles::Assembly& assembly,
                                                  const std::vector<std::string>& placements,
                                                  const std::optional<std::string>& default_node);

// The nodes (chainnode, or any CF::ExecutableDevice) that components are
// placed on: each resolved once in the naming service, the programs started
// and ended through it, and its liveness watched during the run. Every call on
// a node is bounded in time, so a node that stops answering cannot hold the
// launcher. Failures are std::runtime_error naming the node.
class NodePlacement {
 public:
  using ProcessId = CF::ExecutableDevice::ProcessID_Type;

  explicit NodePlacement(std::string naming);

  // Starts the instance's program on node with its identifier and usage name;
  // returns the process id there.
  ProcessId execute(const std::string& node, const profiles::ComponentInstance& instance);

  // Once a program on node has been released: waits up to limit until it has
  // let go of its name and stopped answering, then has the node end what is
  // left of it. Returns false, with a line on standard error, when it had to be
  // ended or the node could not be asked.
  bool finish(const std::string& node, ProcessId pid, const std::string& usage_name,
              CF::Resource_ptr resource, std::chrono::milliseconds limit);

  // A line naming the first node in use that no longer answers (and what it
  // ran), or empty. Asks the nodes at most twice a second; a node is reported once.
  std::string newly_lost();
  bool lost(const std::string& node) const { return lost_.count(node) != 0; }

  // Bounds every later call on resource, which lives on a lost node.
  static void bound_calls(CF::Resource_ptr resource);

 private:
  struct Node {
    CF::ExecutableDevice_var device;       // for execute and terminate
    CORBA::Object_var watch;               // the same object, asked only whether it answers
    std::vector<std::string> usage_names;  // what we started there
  };

  Node& node(const std::string& name);
  bool let_go(const std::string& usage_name, CF::Resource_ptr resource);
  CORBA::Object_ptr bound_object(const std::string& name);

  std::string naming_;
  std::map<std::string, Node> nodes_;
  std::set<std::string> lost_;
  std::chrono::steady_clock::time_point last_check_{};
};

}  // namespace chainrun
