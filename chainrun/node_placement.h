#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/idl/CF.h"
#include "framework/node_properties.h"
#include "profiles/domain_profiles.h"

namespace chainrun {

// A component that no node can take: what() names it and says, node by node,
// why (no matching processor or OS, no room, no answer).
struct PlacementError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a node offers, as it answered query.
struct NodeOffer {
  std::string name;
  sca::node_properties::NodeFacts facts;
};

// Where a component runs, and which implementation of its package runs there.
struct NodeChoice {
  std::string node;
  const profiles::Implementation* implementation = nullptr;
};

// The offer that takes group (one component, or a hostcollocation's, which go
// together): one whose processor and OS fit an implementation of every
// member and that has room for all of them; among those the one running the
// fewest programs, then the lowest load average per core, then the lowest
// tie_rank (the same length as offers). Nothing, with why filled in (one
// reason per offer), when none fits.
std::optional<std::size_t> best_offer(const std::vector<const profiles::ComponentInstance*>& group,
                                      const std::vector<NodeOffer>& offers,
                                      const std::vector<unsigned>& tie_rank, std::string& why);

// "wavemold1", or "wavemold1 with symdump1 (hostcollocation pair)".
std::string group_text(const std::vector<const profiles::ComponentInstance*>& group);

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

  // The nodes that choose_node and place pick from: these names, or, when
  // none is given, every CF::ExecutableDevice bound in the naming service.
  void allow(std::vector<std::string> names) { allowed_ = std::move(names); }

  // A node for instance among the allowed ones, never one in avoid: its
  // processor and OS fit one of the package's implementations and it has
  // room; the least loaded such node, asked afresh. Throws PlacementError.
  NodeChoice choose_node(const profiles::ComponentInstance& instance,
                         const std::set<std::string>& avoid);

  // Places every instance of the assembly that pinned (instance id -> node,
  // from --node) does not, keeping each hostcollocation on one node (that of
  // a pinned member, if any); counts what it places against each node's room.
  // Returns instance id -> choice for all of them, the pinned ones included.
  // Throws PlacementError for the first that cannot be placed, std::invalid_argument
  // when a hostcollocation's members are pinned to different nodes.
  std::map<std::string, NodeChoice> place(const profiles::Assembly& assembly,
                                          const std::map<std::string, std::string>& pinned);

  // Starts the instance's program on node with its identifier and usage name;
  // returns the process id there. program: the implementation chosen for the
  // node, else the package's first.
  ProcessId execute(const std::string& node, const profiles::ComponentInstance& instance,
                    const std::string& program = {});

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
  // When node last answered the watch (or was first resolved).
  std::chrono::steady_clock::time_point last_answered(const std::string& node) const;

  // Bounds every later call on resource, which lives on a lost node.
  static void bound_calls(CF::Resource_ptr resource);

 private:
  struct Node {
    CF::ExecutableDevice_var device;       // for execute and terminate
    CORBA::Object_var watch;               // the same object, asked only whether it answers
    std::vector<std::string> usage_names;  // what we started there
    std::chrono::steady_clock::time_point answered = std::chrono::steady_clock::now();
  };

  Node& node(const std::string& name);
  // What the allowed nodes but those in avoid offer, asked at once; the
  // nodes that gave no offer are added to why.
  std::vector<NodeOffer> offers(const std::set<std::string>& avoid, std::string& why);
  std::vector<std::string> bound_devices();
  // A shuffled 0..count-1: runs started together break their ties differently
  // and so spread over the nodes instead of all taking the first.
  static std::vector<unsigned> tie_ranks(std::size_t count);
  bool let_go(const std::string& usage_name, CF::Resource_ptr resource);
  CORBA::Object_ptr bound_object(const std::string& name);

  std::string naming_;
  std::map<std::string, Node> nodes_;
  std::set<std::string> lost_;
  std::chrono::steady_clock::time_point last_check_{};
  std::vector<std::string> allowed_;
};

}  // namespace chainrun
