/*
 * Brings an assembly of components up over CORBA, wires them together and takes them down again.
 * There are two ways in: launch starts the programs and waits for their bindings, attach adopts
 * components that are already bound. Both fill in each component's resource reference, which the
 * later steps call through, so one of them must come first. Packets for a printer launched here
 * pass through a gate, which lets finish wait for them and release count those that came from
 * elsewhere. A component that timed out, or whose node is lost, is spared further calls during the
 * teardown where possible.
 */
#include "chainrun/deployment.h"

#include <mutex>
#include <omniORB4/Naming.hh>
#include <thread>

#include "chainrun/name_claims.h"
#include "chainrun/ownership.h"
#include "framework/corba_error.h"
#include "framework/idl/standardInterfaces.h"
#include "framework/name_holder.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "framework/servant_ownership.h"
#include "support/kill_and_reap.h"
#include "support/line_output.h"

namespace chainrun {

namespace {

// Waits between looks for a binding: short at first, since a program binds
// within milliseconds of its start.
constexpr auto kFirstBindingLook = std::chrono::milliseconds(1);
constexpr auto kLongestBindingLook = std::chrono::milliseconds(4);

}  // namespace

// Keeps one Component per instance, in assembly order. Each points at its entry in
// assembly_.instances, and made_connections_ and gated_ports_ later point at the Components, so
// neither list may be changed afterwards.
Deployment::Deployment(const profiles::Assembly& assembly, Settings settings,
                       PrinterOutputs& outputs)
    : assembly_(assembly), settings_(std::move(settings)), outputs_(outputs) {
  for (const auto& instance : assembly_.instances) {
    // An instance without an entry gets an empty node name, which marks it as a child process of
    // our own.
    const auto placed = settings_.nodes.find(instance.id);
    components_.push_back({&instance,
                           nullptr,
                           CF::Resource::_nil(),
                           false,
                           placed == settings_.nodes.end() ? "" : placed->second,
                           {}});
  }
  // Stays null when nothing is placed on a node, so nodes_ may be used only for a component with a
  // node name.
  if (!settings_.nodes.empty()) nodes_ = std::make_unique<NodePlacement>(settings_.naming);
  if (nodes_ && settings_.node_choice) nodes_->allow(*settings_.node_choice);
}

Deployment::~Deployment() = default;

void Deployment::note(const std::string& line) { support::write_error_line("chainrun: " + line); }

// A timeout also marks the component unresponsive: stop, disconnect and release then skip their
// calls to it instead of waiting out one more timeout each. After other errors it is still called.
void Deployment::note_failure(Component& c, const std::string& what,
                              const CORBA::Exception& error) {
  note(sca::failure_line(c.instance->usage_name, what, error));
  if (sca::timed_out(error)) c.unresponsive = true;
}

// Throws for an unknown id, so callers can use the reference without a check.
Deployment::Component& Deployment::component(const std::string& instance_id) {
  for (auto& c : components_)
    if (c.instance->id == instance_id) return c;
  throw std::runtime_error("no component " + instance_id);
}

// Narrowed once: every narrow of the corbaloc is a call on the naming
// service, and the bind wait asks it every few milliseconds.
CosNaming::NamingContext_ptr Deployment::naming_context() {
  if (CORBA::is_nil(naming_context_)) {
    CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(settings_.naming.c_str());
    naming_context_ =
        sca::narrow<CosNaming::NamingContext>(object, "the naming service at " + settings_.naming);
  }
  // The cached reference stays ours; the caller gets its own, to be released by a _var.
  return CosNaming::NamingContext::_duplicate(naming_context_);
}

CF::Resource_ptr Deployment::resolve(const std::string& usage_name) {
  CosNaming::NamingContext_var context = naming_context();
  CORBA::Object_var bound = scaSupport::bound_object(context, usage_name.c_str());
  // Nil means that nothing is bound under the name, which attach turns into an error.
  if (CORBA::is_nil(bound)) return CF::Resource::_nil();
  return sca::narrow<CF::Resource>(bound, "the object bound as " + usage_name);
}

void Deployment::launch() {
  // Declared outside the try because the claims have to hold until every component has bound, well
  // after that block ends.
  std::unique_ptr<NameClaims> claims;
  try {
    CosNaming::NamingContext_var context = naming_context();
    std::vector<std::string> names;
    for (const auto& instance : assembly_.instances) names.push_back(instance.usage_name);
    // Claiming comes before looking for free names: the other way round, two launchers could both
    // find the names free and both go on.
    claims = std::make_unique<NameClaims>(context, names, settings_.naming);
    require_free_usage_names(context, assembly_, settings_.naming);
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(sca::failure_line(
        "chainrun", "cannot reach the naming service at " + settings_.naming, error));
  }
  // All programs are started before the first wait, so they come up side by side and the waiting
  // is governed by the slowest, not by the sum.
  start_processes();
  for (auto& c : components_) wait_for_own_binding(c);
  // From here on the components' own bindings keep other launchers out.
  try {
    claims->release();
  } catch (const CORBA::Exception& error) {
    // Only noted: the components are up and bound by now, so a leftover claim is no reason to fail
    // the launch.
    note(sca::failure_line("chainrun", "cannot remove its name claims", error));
  }
}

void Deployment::start_processes() {
  // omniORB reads its configuration from variables named ORB plus the parameter, so ORBInitRef
  // points a child at the same naming service as ours. Programs on a node are started by
  // NodePlacement without this list.
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"ORBInitRef", "NameService=" + settings_.naming},
      {"SCA_DEBUG_LEVEL", std::to_string(settings_.debug_level)}};
  for (auto& c : components_) {
    if (!c.node.empty()) {
      const auto program = settings_.node_programs.find(c.instance->id);
      // Stays unset if execute throws; release then knows that there is no program on the node to
      // finish.
      c.node_pid = nodes_->execute(
          c.node, *c.instance,
          program == settings_.node_programs.end() ? std::string() : program->second);
      continue;
    }
    start_program(c, environment);
  }
}

// Chooses where the program's output goes. Without a SampleOutput its lines come back to us and
// are shown if asked for; a printer whose samples are discarded may write straight to the
// destination; the output of the others runs through a LineRelay.
void Deployment::start_program(Component& c,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string name = c.instance->usage_name;
  const auto program = settings_.programs / c.instance->package.executable;
  // Checked before the start, so that a missing program is reported by its path and not as a child
  // that ended before binding.
  if (access(program.c_str(), X_OK) != 0)
    throw std::runtime_error(name + ": no program " + program.string());
  const std::vector<std::string> args{c.instance->id, name};
  // The name is captured by value because the Child keeps this callback after start_program has
  // returned.
  auto to_error = [name](const std::string& line) {
    support::write_error_line(name + ": " + line);
  };
  // A local copy spares the callback a pointer to this Deployment.
  const bool output_lines = settings_.output_lines;
  auto output_line = [to_error, output_lines](const std::string& line) {
    if (output_lines) to_error(line);
  };
  SampleOutput* printed = outputs_.of(name);
  if (printed == nullptr) {
    c.process =
        std::make_unique<support::Child>(program.string(), args, env, output_line, to_error);
    return;
  }
  // Samples for /dev/null need no relay: the printer writes there as fast as on
  // its own. Its other lines would be lost there too, so not when they are passed on.
  c.prints_straight = printed->discards() && !settings_.output_lines;
  if (c.prints_straight) {
    c.process = std::make_unique<support::Child>(program.string(), args, env,
                                                 printed->destination(), to_error);
    return;
  }
  auto relay = std::make_unique<LineRelay>(name, *printed, settings_.output_lines);
  c.process =
      std::make_unique<support::Child>(program.string(), args, env, relay->write_end(), to_error);
  // Told only after the Child has been built, since the write end must be open while the child is
  // created with it.
  relay->handed_over();
  // Kept in relays_ because the child goes on writing into the relay long after this function.
  relays_.push_back(std::move(relay));
}

// Only an object that our child serves counts: until the child has bound, the
// name may still hold a stale binding, or a foreign program may have taken it.
// A program on a node is not ours to look into: its object must answer with
// the identifier the assembly gave it.
bool Deployment::is_own_binding(CORBA::Object_ptr bound, const Component& c) {
  // Not bound yet, so the caller goes on waiting.
  if (CORBA::is_nil(bound)) return false;
  if (c.process) return served_by(bound, c.process->pid());
  try {
    // A plain _narrow, not sca::narrow: an object of another type under the name means keep
    // waiting here, not fail.
    CF::Resource_var resource = CF::Resource::_narrow(bound);
    if (CORBA::is_nil(resource)) return false;
    CORBA::String_var identifier = resource->identifier();
    return c.instance->id == identifier.in();
  } catch (const CORBA::SystemException&) {
    return false;  // a stale binding, not yet replaced by the node's program
  }
}

// Looks for the binding first in each round and only then at the exit status, the deadline and a
// stop request. Even a bind_limit of 0 thus gets one look, and a binding made just before the
// deadline still counts.
void Deployment::wait_for_own_binding(Component& c) {
  const std::string& name = c.instance->usage_name;
  const auto deadline = std::chrono::steady_clock::now() + settings_.bind_limit;
  auto pause = kFirstBindingLook;
  for (;;) {
    try {
      CosNaming::NamingContext_var context = naming_context();
      CORBA::Object_var bound = scaSupport::bound_object(context, name.c_str());
      if (is_own_binding(bound, c)) {
        c.resource = sca::narrow<CF::Resource>(bound, "the object " + name + " bound");
        return;
      }
    } catch (const CORBA::Exception& error) {
      throw std::runtime_error(
          sca::failure_line(name, "cannot reach the naming service at " + settings_.naming, error));
    }
    // A limit of 0 makes this a poll. For a program on a node there is no Child to ask, so its
    // early death shows up only as the deadline passing.
    if (auto status = c.process ? c.process->wait_exit(std::chrono::milliseconds(0)) : std::nullopt)
      throw std::runtime_error(name + ": exited with status " + std::to_string(*status) +
                               " before binding");
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error(name + ": not bound in the naming service within " +
                               std::to_string(settings_.bind_limit.count()) + " ms");
    }
    if (settings_.stopping()) throw Interrupted();
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 4 ms and so on, so a late binding is noticed about one 4 ms pause
    // and one lookup after it appears.
    pause = std::min(pause * 2, kLongestBindingLook);
  }
}

void Deployment::attach() {
  // Set before the first lookup, so that release leaves the components running even if attaching
  // fails halfway.
  attached_ = true;
  for (auto& c : components_) {
    const std::string& name = c.instance->usage_name;
    CORBA::String_var identifier;
    try {
      c.resource = resolve(name);
      if (CORBA::is_nil(c.resource))
        throw std::runtime_error(name + ": not bound in " + settings_.naming);
      identifier = c.resource->identifier();
    } catch (const CORBA::Exception& error) {
      throw std::runtime_error(
          sca::failure_line(name, "cannot resolve in " + settings_.naming, error));
    }
    // The usage name alone proves little, since another assembly may use it too. This loop changes
    // nothing in the components, so a mismatch in the last one leaves the earlier ones as they
    // were.
    if (c.instance->id != identifier.in()) {
      throw std::runtime_error(name + ": the component bound in " + settings_.naming +
                               " has the identifier " + identifier.in() + ", not " +
                               c.instance->id + " as the assembly places it; not attaching");
    }
  }
}

// Whoever calls this must add the matching entry to gated_ports_ right after it: the two lists are
// read side by side by index.
CORBA::Object_ptr Deployment::add_gate(SampleOutput& printed, const PrinterGate::Printer& printer,
                                       const profiles::Connection& connection) {
  PrinterGate::Observer observer;
  // Only the gate of the chosen connection gets the sample tap; for the others the observer stays
  // empty.
  if (connection.id == settings_.sample_tap_connection) observer = settings_.sample_tap;
  gates_.push_back(std::make_unique<Gate>(new PrinterGate(printed, printer, std::move(observer))));
  return gates_.back()->reference();
}

// Several gates may lead to one port, so what they handed on is summed, while received is the
// port's own total and the highest reading is taken. If two gates handed on 60 and 40 packets and
// read 105 and 110 as received, 110 - 100 leaves 10 foreign packets.
std::string Deployment::count_foreign_packets() {
  // Per printer port: what its gates handed on, and what it says it received.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ports;
  for (std::size_t i = 0; i < gates_.size(); ++i) {
    const GatedPort& gated = gated_ports_[i];
    if (gated.printer == nullptr) continue;  // a tap: the lines are printed by us
    // A printer that stopped answering is not asked again; the gate's last known count has to do.
    if (!gated.printer->unresponsive) (*gates_[i])->recount();
    auto& [handed_on, received] = ports[gated.port];
    handed_on += (*gates_[i])->handed_on();
    received = std::max(received, (*gates_[i])->received());
  }
  std::string found;
  for (const auto& [port, counts] : ports) {
    const auto [handed_on, received] = counts;
    // An old count may lie below what was handed on. Skipping such a port also keeps the unsigned
    // subtraction from wrapping round.
    if (received <= handed_on) continue;
    const std::uint64_t foreign = received - handed_on;
    if (!found.empty()) found += "; ";
    found += port + " received " + std::to_string(foreign) +
             (foreign == 1 ? " packet" : " packets") + " that did not come from this run's chain";
  }
  return found;
}

// True as well for a printer on a node or attached to, since prints_straight is set only for
// programs started here and a tap supplies the lines of the others.
bool Deployment::lines_pass_through_us(const Component& printer) const {
  return !printer.prints_straight;
}

// Covers the printers that are not our children, whose output we cannot read: their senders get a
// second connection to a gate of ours, beside the real one.
void Deployment::add_output_tap() {
  for (const auto& connection : assembly_.connections) {
    const Component& printer = component(connection.provides.instance_id);
    if (outputs_.of(printer.instance->usage_name) != nullptr && !printer.process)
      add_tap(connection);
  }
}

void Deployment::add_tap(const profiles::Connection& connection) {
  const Component& printer = component(connection.provides.instance_id);
  const CORBA::Object_var tap_reference =
      add_gate(*outputs_.of(printer.instance->usage_name), {}, connection);
  // The null printer marks this gate as a tap, which count_foreign_packets leaves out and
  // retire_gates tells apart from a printer's gate.
  gated_ports_.push_back({nullptr, {}, connection.id});
  Component& sender = component(connection.uses.instance_id);
  // An id of its own keeps the tap apart from the real connection on the same port: c1 is tapped
  // as chainrun-tap-c1, and either can be disconnected alone.
  const std::string id = "chainrun-tap-" + connection.id;
  try {
    CORBA::Object_var port_object = sender.resource->getPort(connection.uses.port.c_str());
    CF::Port_var port = sca::narrow<CF::Port>(
        port_object, sender.instance->usage_name + "." + connection.uses.port);
    port->connectPort(tap_reference, id.c_str());
    // Recorded like a real connection so that disconnect removes it too; an attached sender runs
    // on after us and would otherwise keep sending to a gate that is gone.
    made_connections_.push_back({&sender, std::move(port), id});
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(sca::failure_line(sender.instance->usage_name,
                                               "cannot tap " + connection.uses.port, error));
  }
}

void Deployment::initialize() {
  for (auto& c : components_) {
    try {
      c.resource->initialize();
    } catch (const CORBA::Exception& error) {
      throw std::runtime_error(
          sca::failure_line(c.instance->usage_name, "initialize failed", error));
    }
  }
}

void Deployment::configure() {
  // An attached component has been configured by whoever launched it, so it is sent only the
  // overridden values; one launched here gets its whole configuration.
  for (auto& c : components_)
    configure_one(c, attached_ ? c.instance->overridden() : c.instance->configuration());
}

// Sends all the values in a single configure call, and makes no call at all for an empty list.
void Deployment::configure_one(Component& c, const std::vector<profiles::PropertyValue>& values) {
  if (values.empty()) return;
  CF::Properties props;
  props.length(static_cast<CORBA::ULong>(values.size()));
  for (CORBA::ULong i = 0; i < values.size(); ++i) {
    // The sequence element takes ownership of the char pointer assigned to it, hence the copy.
    props[i].id = CORBA::string_dup(values[i].id.c_str());
    // A text goes out as a CORBA string, anything else as a CORBA short, whose range is -32768 to
    // 32767.
    if (values[i].text)
      props[i].value <<= values[i].text->c_str();
    else
      props[i].value <<= static_cast<CORBA::Short>(values[i].value);
  }
  try {
    c.resource->configure(props);
  } catch (const CF::PropertySet::InvalidConfiguration& error) {
    // Handled ahead of the general case because this exception carries the component's own words
    // on what it refused.
    throw std::runtime_error(c.instance->usage_name + ": configure refused: " + error.msg.in());
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(sca::failure_line(c.instance->usage_name, "configure failed", error));
  }
}

void Deployment::connect() {
  for (const auto& connection : assembly_.connections)
    connect_one(component(connection.uses.instance_id), connection);
}

void Deployment::connect_one(Component& uses, const profiles::Connection& connection) {
  const Component& provides = component(connection.provides.instance_id);
  try {
    // The target comes first, so a gate is in place before the sender's port hears of it and can
    // send the first packet.
    CORBA::Object_var target = target_of(connection);
    CORBA::Object_var port_object = uses.resource->getPort(connection.uses.port.c_str());
    CF::Port_var port =
        sca::narrow<CF::Port>(port_object, uses.instance->usage_name + "." + connection.uses.port);
    port->connectPort(target, connection.id.c_str());
    // Added only once connectPort has succeeded, so disconnect does not try to undo a connection
    // that was never made.
    made_connections_.push_back({&uses, std::move(port), connection.id});
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error(sca::failure_line(
        connection.id,
        "cannot connect " + uses.instance->usage_name + "." + connection.uses.port + " to " +
            provides.instance->usage_name + "." + connection.provides.port,
        error));
  }
}

// A printer launched here is reached through a gate; one on a node or
// attached to has a tap beside it instead (add_tap). A gate that served this
// connection before (for a sender since replaced) lets nothing more in.
CORBA::Object_ptr Deployment::target_of(const profiles::Connection& connection) {
  Component& provides = component(connection.provides.instance_id);
  CORBA::Object_var target = provides.resource->getPort(connection.provides.port.c_str());
  SampleOutput* printed = outputs_.of(provides.instance->usage_name);
  if (printed == nullptr || !provides.process) return target._retn();
  // Has to run before the new gate is registered, which carries the same connection id and would
  // be refused along with the old ones.
  retire_gates(connection.id, false);
  const standardInterfaces::realShort_var printer = sca::narrow<standardInterfaces::realShort>(
      target, provides.instance->usage_name + "." + connection.provides.port);
  // From here the sender is given the gate's reference; the printer's own port is known only to
  // the gate.
  target = add_gate(*printed, {printer, provides.resource, connection.provides.port}, connection);
  gated_ports_.push_back(
      {&provides, provides.instance->usage_name + "." + connection.provides.port, connection.id});
  return target._retn();
}

// With taps set it closes the connection's tap gates, otherwise its printer gates. They stay in
// gates_, so the packets they handed on still count in count_foreign_packets.
void Deployment::retire_gates(const std::string& connection_id, bool taps) {
  for (std::size_t i = 0; i < gates_.size(); ++i)
    if (gated_ports_[i].connection_id == connection_id &&
        (gated_ports_[i].printer == nullptr) == taps)
      (*gates_[i])->refuse_further();
}

void Deployment::start() {
  for (auto& c : components_) {
    try {
      c.resource->start();
      // Set after the call returns, so that stop leaves out a component whose start failed or was
      // never tried.
      c.started = true;
    } catch (const CORBA::Exception& error) {
      throw std::runtime_error(sca::failure_line(c.instance->usage_name, "start failed", error));
    }
  }
}

// Goes backwards through the assembly, the reverse of start. A failure is noted and the rest are
// still stopped.
void Deployment::stop() {
  for (auto it = components_.rbegin(); it != components_.rend(); ++it) {
    if (!it->started || on_lost_node(*it) || it->unresponsive) continue;
    try {
      it->resource->stop();
    } catch (const CORBA::Exception& error) {
      note_failure(*it, "stop failed", error);
    }
  }
}

// All waits share one deadline. With a limit of 500 ms, gates that take 300 ms leave 200 ms for
// the outputs. The result is true only if every gate finished and every relayed output was written
// in time.
bool Deployment::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  // Admission ends before the waiting begins, or a sender still running could keep the gates busy
  // until the deadline.
  outputs_.stop_admitting();
  bool gates_done = true;
  // The &= does not short-circuit, so each gate is finished even after an earlier one has failed.
  for (auto& gate : gates_) gates_done &= (*gate)->finish(left());
  bool printed = gates_done;
  for (const auto& c : components_) {
    SampleOutput* output = outputs_.of(c.instance->usage_name);
    if (output == nullptr) continue;
    if (lines_pass_through_us(c))
      printed &= output->wait_until_written(left());
    else if (gates_done)
      output->printed_straight();  // its port has given back every packet: all printed
  }
  return printed;
}

void Deployment::disconnect() {
  for (auto it = made_connections_.rbegin(); it != made_connections_.rend(); ++it) {
    // Nothing can be undone at a sender that is gone or does not answer; its entry is dropped with
    // the rest below.
    if (on_lost_node(*it->uses) || it->uses->unresponsive) continue;
    try {
      it->port->disconnectPort(it->id.c_str());
    } catch (const CORBA::Exception& error) {
      note_failure(*it->uses, "disconnect " + it->id + " failed", error);
    }
  }
  made_connections_.clear();
}

// Works in passes: count the packets, ask each reachable component to release itself, then wait
// for the node programs and last for our own children. Asking all before waiting for any lets them
// wind down at the same time. Returns false if a component had to be killed, failed or exited with
// a nonzero status.
bool Deployment::release() {
  bool clean = true;
  if (attached_) return clean;  // components started by someone else stay running
  // Must come before the first releaseObject, because the recount asks the printers while they are
  // still there.
  foreign_packets_ = count_foreign_packets();
  for (auto it = components_.rbegin(); it != components_.rend(); ++it) {
    if (CORBA::is_nil(it->resource)) continue;
    // A child that has already exited cannot answer; its exit status is dealt with in the last
    // pass.
    if (it->node.empty() && (!it->process || !it->process->running())) continue;
    if (!it->node.empty() && !it->node_pid) continue;
    if (it->unresponsive) continue;
    const bool lost = on_lost_node(*it);
    // The component may have survived its node, so it is still asked, but with the time for the
    // call bounded; a failure is then expected and does not make the release unclean.
    if (lost) NodePlacement::bound_calls(it->resource);  // it may well be gone with its node
    try {
      it->resource->releaseObject();
    } catch (const CORBA::Exception& error) {
      if (lost) continue;
      note_failure(*it, "releaseObject failed", error);
      clean = false;
    }
  }
  for (auto& c : components_) {
    if (!c.node_pid) continue;
    // The call stands on the right of &=, so each program is finished even when the result is
    // already false.
    clean &= nodes_->finish(c.node, *c.node_pid, c.instance->usage_name, c.resource,
                            settings_.exit_limit);
    remove_left_binding(c);
  }
  for (auto& c : components_) {
    if (!c.process) continue;
    const std::string& name = c.instance->usage_name;
    if (CORBA::is_nil(c.resource)) {
      support::kill_and_reap(*c.process);  // never bound: nothing to release it through
      continue;
    }
    // An unresponsive child was never asked to release itself, so it gets no time to exit. After a
    // stop request the shorter limit applies: an exit_limit of 2000 ms and a hurried one of 500 ms
    // give 500 ms, and the min keeps hurrying from ever lengthening the wait.
    const auto exit_limit = c.unresponsive ? std::chrono::milliseconds(0)
                            : settings_.stopping()
                                ? std::min(settings_.exit_limit, settings_.hurried_exit_limit)
                                : settings_.exit_limit;
    const auto status = c.process->wait_exit(exit_limit);
    if (!status) {
      note(name + (c.unresponsive ? std::string(": does not answer; killed")
                                  : ": still running " + std::to_string(exit_limit.count()) +
                                        " ms after releaseObject; killed"));
      support::kill_and_reap(*c.process);
      clean = false;
    } else if (*status != 0) {
      note(name + ": exited with status " + std::to_string(*status));
      clean = false;
    }
    // Comes after the process has ended, so the child can no longer be about to unbind the name
    // itself.
    remove_left_binding(c);
  }
  // Only now: a packet still being handed to a printer that stopped answering
  // returns once that printer has been ended above.
  gates_.clear();
  // Cleared together with gates_, to which its entries belong by index.
  gated_ports_.clear();
  return clean;
}

// A child that did not get to unbind leaves its name behind: remove it, but
// only while it is still the binding our child made.
void Deployment::remove_left_binding(const Component& c) {
  const std::string& name = c.instance->usage_name;
  if (CORBA::is_nil(c.resource)) return;  // it never bound
  try {
    CosNaming::NamingContext_var context = naming_context();
    CORBA::Object_var left = scaSupport::bound_object(context, name.c_str());
    if (CORBA::is_nil(left) || !left->_is_equivalent(c.resource)) return;
    // If the name vanishes between the lookup and this call, NotFound is swallowed below: the
    // binding is gone, which is all that was wanted.
    context->unbind(scaSupport::one_part_name(name.c_str()));
    note(name + ": removed the binding it left behind");
  } catch (const CosNaming::NamingContext::NotFound&) {
  } catch (const CORBA::Exception& error) {
    note(sca::failure_line(name, "cannot check its binding", error));
  } catch (const sca::WrongInterface& error) {
    note(name + ": cannot check its binding: " + error.what());
  }
}

// The test for a node name comes first because nodes_ is null when nothing was placed.
bool Deployment::on_lost_node(const Component& c) const {
  return !c.node.empty() && nodes_->lost(c.node);
}

std::string Deployment::lost_node() { return nodes_ ? nodes_->newly_lost() : std::string(); }

// Polls our own children without waiting and reports the first one found to have exited. A status
// of 0 counts too, since a component is not expected to end by itself; an empty result means that
// all of them still run.
std::string Deployment::ended_early() {
  for (auto& c : components_) {
    if (!c.process) continue;
    if (auto status = c.process->wait_exit(std::chrono::milliseconds(0)))
      return c.instance->usage_name + " (status " + std::to_string(*status) + ")";
  }
  return {};
}

}  // namespace chainrun
