#pragma once

#include <map>
#include <optional>
#include <string>

namespace chainrun {

class Deployment;

// The node that takes over the components of a lost one: of the nodes that
// still answer (node -> components of this run it runs), the least loaded,
// the first by name among equals; none when no node answers.
std::optional<std::string> replacement_node(const std::map<std::string, int>& answering_load);

// Under --restart-lost: every node of the run found lost has its components
// launched again elsewhere, and one line says so on standard error:
// "node n2 lost: wavemold1 restarted on n4 after 0.8 s; 3 frames not printed",
// the time counted from the last answer the node gave.
// cut_off: the node did not answer in time (rather than refusing), so the
// components that fed it may be held in calls into it, and are watched.
// Returns what kept a node's components from being restarted (the run then
// ends as without the policy), or empty.
std::string restart_lost_nodes(Deployment& deployment, bool cut_off);

// The run's watch under --restart-lost, called between looks at the output:
// remembers the values of the components on nodes, restarts what a lost node
// ran, and restarts in place a feeder held in a call into a lost node (one
// connected again that sends nothing for 3 s), saying so. Returns what ended
// the run, or empty.
std::string keep_the_chain_whole(Deployment& deployment);

}  // namespace chainrun
