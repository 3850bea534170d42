/*
 * Chooses nodes for a waveform's components, starts programs on them, ends those programs and
 * notices when a node stops answering. Placement gathers offers from the candidate nodes in
 * parallel, filters them by processor, OS and room in best_offer(), and ranks what remains by load
 * with a random tie-break. Nodes are resolved by node(), which looks a name up once and keeps two
 * references to the same object with different time limits. newly_lost() is meant to be called
 * repeatedly during the run: it fills lost_, which finish() reads to skip nodes that are gone.
 */
#include "chainrun/node_placement.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/omniIOR.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <omniORB4/Naming.hh>
#include <random>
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

// How long a node may take to say what it offers before placement passes it by.
constexpr CORBA::ULong kOfferLimitMs = 3000;

// Why offer cannot take instance, or empty when one implementation fits it.
std::string misfit(const profiles::ComponentInstance& instance, const NodeOffer& offer) {
  const auto& facts = offer.facts;
  const auto& implementations = instance.package.implementations;
  if (profiles::implementation_for(implementations, facts.processor, facts.os) != nullptr)
    return {};
  // Reached only when no implementation fits as a whole. An empty processor list accepts every
  // processor, so such an implementation moves the blame to the OS; if each one lists only other
  // processors, the text reads like "no matching processor (it is x86_64 Linux)".
  const bool processor_fits =
      std::any_of(implementations.begin(), implementations.end(), [&](const auto& i) {
        return i.processors.empty() || std::find(i.processors.begin(), i.processors.end(),
                                                 facts.processor) != i.processors.end();
      });
  return std::string(processor_fits ? "no matching OS" : "no matching processor") + " (it is " +
         facts.processor + " " + facts.os + ")";
}

double load_per_core(const sca::node_properties::NodeFacts& facts) {
  // A node reporting zero cores is treated as having one, which avoids a division by zero: load 6
  // gives 2 on 3 cores and 6 on 0.
  return facts.load_average / std::max<std::uint32_t>(facts.cores, 1);
}

}  // namespace

std::string group_text(const std::vector<const profiles::ComponentInstance*>& group) {
  std::string text = group.front()->usage_name;
  for (std::size_t i = 1; i < group.size(); ++i)
    text += (i == 1 ? " with " : ", ") + group[i]->usage_name;
  if (!group.front()->collocation.empty())
    text += " (hostcollocation " + group.front()->collocation + ")";
  return text;
}

std::optional<std::size_t> best_offer(const std::vector<const profiles::ComponentInstance*>& group,
                                      const std::vector<NodeOffer>& offers,
                                      const std::vector<unsigned>& tie_rank, std::string& why) {
  std::optional<std::size_t> best;
  // Tuples compare from left to right, so the program count outweighs the load: a node running 1
  // program at load 2 per core beats one running 2 at load 0.1. tie_rank is indexed like offers
  // and must be at least as long.
  const auto key = [&](std::size_t i) {
    return std::make_tuple(offers[i].facts.programs_running, load_per_core(offers[i].facts),
                           tie_rank[i]);
  };
  for (std::size_t i = 0; i < offers.size(); ++i) {
    std::string problem;
    // The first member that does not fit rules the node out, and for a group the reason names that
    // member. Room is looked at only for a node that fits them all, so each rejected node gets one
    // reason.
    for (const auto* member : group) {
      problem = misfit(*member, offers[i]);
      if (!problem.empty()) {
        if (group.size() > 1) problem = "for " + member->usage_name + ": " + problem;
        break;
      }
    }
    const auto& facts = offers[i].facts;
    if (problem.empty() && !facts.has_room(static_cast<std::uint32_t>(group.size())))
      problem = "no room (runs " + std::to_string(facts.programs_running) + " of " +
                std::to_string(facts.max_programs) + " programs" +
                (group.size() > 1 ? ", " + std::to_string(group.size()) + " wanted" : "") + ")";
    if (!problem.empty()) {
      // Appended, never cleared: callers pass in a why that may already hold the nodes that gave
      // no offer, and the final message lists both.
      why += (why.empty() ? "" : "; ") + offers[i].name + ": " + problem;
      continue;
    }
    if (!best || key(i) < key(*best)) best = i;
  }
  return best;
}

std::map<std::string, std::string> place_on_nodes(const profiles::Assembly& assembly,
                                                  const std::vector<std::string>& placements,
                                                  const std::optional<std::string>& default_node) {
  std::map<std::string, std::string> placed;
  if (default_node)
    for (const auto& instance : assembly.instances) placed[instance.id] = *default_node;
  for (const auto& placement : placements) {
    // The first '=' splits the setting, so "a=b=c" asks for node "b=c"; "=n", "a=" and a text
    // without '=' are refused.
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

// The naming context is resolved anew on each call. A name that is not bound comes back as nil,
// which node() turns into an error and let_go() reads as a name given up; other failures reach the
// caller as exceptions.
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

// The entry is stored only once both references are ready, so a failed lookup leaves nothing
// behind and the next call tries again. The returned reference stays valid while other nodes are
// added, as std::map does not move its elements.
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
    // A separate reference, because the time limit belongs to the reference: setting the 2000 ms
    // of the watch on device would also cut execute and terminate short of their 15000 ms.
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

std::vector<unsigned> NodePlacement::tie_ranks(std::size_t count) {
  std::vector<unsigned> ranks(count);
  std::iota(ranks.begin(), ranks.end(), 0u);
  std::mt19937 generator(std::random_device{}());
  std::shuffle(ranks.begin(), ranks.end(), generator);
  return ranks;
}

// Every binding of the root context whose reference says it is an
// ExecutableDevice: read from the reference itself, without a call.
std::vector<std::string> NodePlacement::bound_devices() {
  CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(naming_.c_str());
  CosNaming::NamingContext_var context =
      sca::narrow<CosNaming::NamingContext>(object, "the naming service at " + naming_);
  CosNaming::BindingList_var list;
  CosNaming::BindingIterator_var rest;
  context->list(100000, list.out(), rest.out());
  if (!CORBA::is_nil(rest)) rest->destroy();
  std::vector<std::string> devices;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const CosNaming::Name& name = list[i].binding_name;
    // Only one-part names without a kind can be nodes here, which also passes over launchers'
    // claims, as their kind is "claim".
    if (name.length() != 1 || *name[0].kind.in() != '\0') continue;
    try {
      CORBA::Object_var bound = context->resolve(name);
      omniIOR* ior = bound->_PR_getobj()->_getIOR();
      // The type id must match exactly: a reference that carries the id of a derived interface is
      // not listed. release() gives back the count that _getIOR() took.
      const bool device = std::string(ior->repositoryID()) == CF::ExecutableDevice::_PD_repoId;
      ior->release();
      if (device) devices.push_back(name[0].id.in());
    } catch (const CORBA::Exception&) {
      // unbound meanwhile, or not ours to read: not a node to place on
    }
  }
  std::sort(devices.begin(), devices.end());
  return devices;
}

std::vector<NodeOffer> NodePlacement::offers(const std::set<std::string>& avoid, std::string& why) {
  std::vector<std::string> names;
  try {
    names = allowed_.empty() ? bound_devices() : allowed_;
  } catch (const CORBA::Exception& error) {
    throw PlacementError("cannot list the nodes in " + naming_ + ": " + sca::describe(error));
  }
  std::erase_if(names, [&](const std::string& name) { return avoid.count(name) != 0; });
  // Resolved one after another (the table of nodes is ours alone), asked all at once.
  std::vector<std::pair<std::string, CF::Resource_var>> asked;
  for (const auto& name : names) {
    try {
      // Another reference again, so the 3000 ms limit for the query does not shorten execute on
      // the same node. The narrow is unchecked because node() has already established the type,
      // which spares a remote call.
      CF::Resource_var device =
          CF::Resource::_unchecked_narrow(CORBA::Object_var(second_reference(node(name).device)));
      omniORB::setClientCallTimeout(device, kOfferLimitMs);
      asked.emplace_back(name, device);
    } catch (const std::exception& error) {
      why += (why.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  std::vector<std::future<std::string>> answers;
  // Sized before the tasks start: each writes only its own element, so no lock is needed and
  // nothing is reallocated under them.
  std::vector<NodeOffer> found(asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i)
    answers.push_back(std::async(std::launch::async, [&, i]() -> std::string {
      found[i].name = asked[i].first;
      try {
        const auto facts = sca::node_properties::query_facts(asked[i].second);
        if (!facts) return "does not say what it offers (not a chainnode?)";
        found[i].facts = *facts;
        return {};
      } catch (const CORBA::Exception& error) {
        return "does not answer: " + sca::describe(error);
      }
    }));
  std::vector<NodeOffer> offered;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    // Read in the order of asked, which keeps the reasons in a steady order. As the queries
    // overlap, four silent nodes that each run into one 3000 ms limit cost about 3 seconds, not
    // 12.
    const std::string problem = answers[i].get();
    if (problem.empty())
      offered.push_back(found[i]);
    else
      why += (why.empty() ? "" : "; ") + found[i].name + ": " + problem;
  }
  if (names.empty())
    why += (why.empty() ? "" : "; ") +
           std::string(allowed_.empty() ? "no node is bound in the naming service at " + naming_
                                        : "every node given is to be avoided");
  return offered;
}

NodeChoice NodePlacement::choose_node(const profiles::ComponentInstance& instance,
                                      const std::set<std::string>& avoid) {
  std::string why;
  const std::vector<NodeOffer> offered = offers(avoid, why);
  const std::vector<const profiles::ComponentInstance*> group = {&instance};
  const auto chosen = best_offer(group, offered, tie_ranks(offered.size()), why);
  if (!chosen)
    throw PlacementError("cannot place " + instance.usage_name + " (" + instance.package.name +
                         " needs " + profiles::needs_text(instance.package.implementations) +
                         "): " + why);
  const auto& facts = offered[*chosen].facts;
  return {offered[*chosen].name, profiles::implementation_for(instance.package.implementations,
                                                              facts.processor, facts.os)};
}

std::map<std::string, NodeChoice> NodePlacement::place(
    const profiles::Assembly& assembly, const std::map<std::string, std::string>& pinned) {
  // The groups in start order: a hostcollocation's members together.
  std::vector<std::vector<const profiles::ComponentInstance*>> groups;
  // Maps a collocation name to an index into groups rather than a pointer, since groups may
  // reallocate as it grows. With a and c in one collocation and b alone, the order a, b, c gives
  // {a, c}, {b}: a group stands where its first member did.
  std::map<std::string, std::size_t> collocated;
  for (const auto& instance : assembly.instances) {
    if (instance.collocation.empty()) {
      groups.push_back({&instance});
      continue;
    }
    const auto [at, fresh] = collocated.emplace(instance.collocation, groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(&instance);
  }
  std::string offer_problems;
  // The nodes are asked once for the whole assembly; from here on the program counts in offered
  // are kept up to date by hand, and the same ranks break every tie.
  std::vector<NodeOffer> offered = offers({}, offer_problems);
  const std::vector<unsigned> ranks = tie_ranks(offered.size());
  std::map<std::string, NodeChoice> placed;
  for (const auto& group : groups) {
    std::set<std::string> pins;
    for (const auto* member : group)
      if (const auto pin = pinned.find(member->id); pin != pinned.end()) pins.insert(pin->second);
    if (pins.size() > 1)
      throw std::invalid_argument(group_text(group) + ": --node places its members on " +
                                  *pins.begin() + " and " + *std::next(pins.begin()) +
                                  ", but a hostcollocation runs on one node");
    std::optional<std::size_t> chosen;
    if (pins.empty()) {
      std::string why = offer_problems;
      chosen = best_offer(group, offered, ranks, why);
      if (!chosen) {
        std::string needs;
        for (const auto* member : group)
          needs += (needs.empty() ? "" : "; ") + member->package.name + " needs " +
                   profiles::needs_text(member->package.implementations);
        throw PlacementError("cannot place " + group_text(group) + " (" + needs + "): " + why);
      }
    } else {
      // A pinned node is taken without a check of fit or room. If it made no offer, chosen stays
      // empty and the choice carries no implementation, though the node name is still set.
      for (std::size_t i = 0; i < offered.size(); ++i)
        if (offered[i].name == *pins.begin()) chosen = i;
    }
    for (const auto* member : group) {
      NodeChoice choice{pins.empty() ? offered[*chosen].name : *pins.begin(), nullptr};
      if (chosen)
        choice.implementation = profiles::implementation_for(member->package.implementations,
                                                             offered[*chosen].facts.processor,
                                                             offered[*chosen].facts.os);
      placed[member->id] = choice;
    }
    // Later groups must see the programs promised here. With two equally suited idle nodes, a pair
    // put on the first raises its count from 0 to 2, so the next group goes to the second.
    if (chosen) offered[*chosen].facts.programs_running += static_cast<std::uint32_t>(group.size());
  }
  // Placed without them: say so, since the user may have counted on them.
  if (!offer_problems.empty()) support::write_error_line("chainrun: passed over " + offer_problems);
  return placed;
}

NodePlacement::ProcessId NodePlacement::execute(const std::string& node_name,
                                                const profiles::ComponentInstance& instance,
                                                const std::string& chosen_program) {
  Node& placed = node(node_name);
  const std::string& program =
      chosen_program.empty() ? instance.package.executable : chosen_program;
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
    // A system exception means the call itself failed rather than the node refusing, hence the
    // different wording. The handler for CORBA::Exception has to stay last, as it would catch all
    // the others.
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
    // While the name still leads to this resource the program has not let go. A name that is
    // unbound or already bound to another object counts as given up, and then the object itself is
    // asked.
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
  // Without a resource there is nothing to wait for: the loop is skipped, terminate goes out at
  // once and the program counts as ended by itself.
  bool ended_alone = CORBA::is_nil(resource);
  if (!ended_alone) omniORB::setClientCallTimeout(resource, kLivenessLimitMs);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // let_go() is asked at least once even with a limit of 0, and the deadline is checked only
  // between calls, so one slow call can carry the wait past it.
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
  // A call within 500 ms of the last round returns empty without asking, so it says nothing about
  // the nodes' state.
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
    if (problem.empty()) {
      // The clock is read anew because earlier nodes in this loop may each have used up to 2000 ms
      // since now was taken.
      placed.answered = std::chrono::steady_clock::now();
      continue;
    }
    // Marked before returning, so the node is reported once and finish() no longer calls it. Nodes
    // after it in the map wait for the next round.
    lost_.insert(name);
    std::string programs;
    for (const auto& usage_name : placed.usage_names)
      programs += (programs.empty() ? "" : ", ") + usage_name;
    return "node " + name + " (running " + programs + ") stopped answering: " + problem;
  }
  return {};
}

std::chrono::steady_clock::time_point NodePlacement::last_answered(const std::string& node) const {
  const auto found = nodes_.find(node);
  // A node that was never resolved reads as having answered just now, so a caller measuring its
  // silence gets about zero.
  return found == nodes_.end() ? std::chrono::steady_clock::now() : found->second.answered;
}

void NodePlacement::bound_calls(CF::Resource_ptr resource) {
  omniORB::setClientCallTimeout(resource, kLivenessLimitMs);
}

}  // namespace chainrun
