#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <omniORB4/Naming.hh>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chainrun/line_relay.h"
#include "chainrun/node_placement.h"
#include "chainrun/printer_gate.h"
#include "chainrun/printer_outputs.h"
#include "framework/idl/CF.h"
#include "framework/servant_ownership.h"
#include "profiles/domain_profiles.h"
#include "support/child.h"

namespace chainrun {

// A wait given up because the run is being stopped.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("stopped") {}
};

// The running waveform: one entry per component of the assembly, in start
// order. Every step reports a failure as std::runtime_error naming the
// component and what went wrong.
//
// Each connection into a printer (a component with no uses port) goes through
// a PrinterGate of ours, which lets exactly the wanted packets in. A printer
// launched here writes its standard output through a LineRelay, or straight
// to its destination when that is /dev/null and no trace lines are wanted.
class Deployment {
 public:
  struct Settings {
    std::string naming;              // corbaloc of the naming service
    std::filesystem::path programs;  // where the executables are
    int debug_level = 0;
    // The components' standard output lines other than samples (their
    // configure listing, traces) go to standard error; otherwise they are
    // dropped. Their standard error lines always go there.
    bool output_lines = false;
    std::chrono::milliseconds bind_limit{10000};
    std::chrono::milliseconds exit_limit{5000};
    std::map<std::string, std::string> nodes;  // instance id -> node; the rest run here
    // instance id -> the program of the implementation chosen for its node,
    // where placement chose one (else the package's first)
    std::map<std::string, std::string> node_programs;
    // The nodes a component may be placed on later (--nodes; empty: any bound).
    std::optional<std::vector<std::string>> node_choice;
    // Once this says yes, the bind wait ends with Interrupted and release
    // waits for a program's exit no longer than hurried_exit_limit.
    std::function<bool()> stopping = [] { return false; };
    std::chrono::milliseconds hurried_exit_limit{2000};
    // Shown every packet of the connection (into a printer) whose id is
    // sample_tap_connection, in the gate it passes (chainrun --zmq-pub).
    std::string sample_tap_connection;
    PrinterGate::Observer sample_tap;
  };

  Deployment(const profiles::Assembly& assembly, Settings settings, PrinterOutputs& outputs);
  ~Deployment();

  // Refuses usage names that a live holder keeps, then starts each program with
  // its identifier and usage name, here or on its node, and waits until it has
  // bound its own object.
  void launch();
  // Resolves components already bound under their usage names, refusing any
  // whose identifier is not the one the assembly places.
  void attach();
  // The lines of a printer we did not launch here (attached, or on a node) do
  // not reach us: tap the connections into each such printer so that its
  // output still gets its samples.
  void add_output_tap();

  void initialize();
  // Launched components get every property (defaults, then the SAD, then
  // --set); attached ones only what the SAD and --set give, so that attaching
  // leaves the rest of a running chain's settings as they are.
  void configure();
  void connect();
  void start();
  // Stops the components this run started.
  void stop();
  // Lets no further packet into the printers and waits until every one let in
  // is printed and its lines are written. False if that took longer than limit.
  bool finish(std::chrono::milliseconds limit);
  // Undoes the connections this run made.
  void disconnect();
  // releaseObject for each, waits for launched programs to exit (killing those
  // that hang) and removes the bindings they left, but no other; then closes
  // the gates and taps. Returns false if anything failed.
  bool release();

  // After release: "symdump1.in received 7 packets that did not come from
  // this run's chain" for each printer that took packets from outside, as
  // its statistics said just before it was released; or empty.
  const std::string& foreign_packets() const { return foreign_packets_; }

  // Restarting what a lost node ran (lost_nodes.cpp). The nodes in use that
  // stopped answering and still hold components of this run, and how many
  // components each answering node runs.
  std::vector<std::string> lost_nodes_in_use() const;
  std::map<std::string, int> answering_node_load() const;
  std::chrono::steady_clock::time_point last_answered(const std::string& node) const {
    return nodes_->last_answered(node);
  }
  struct Restart {
    std::vector<std::pair<std::string, std::string>> placed;  // usage name, node; start order
    std::uint64_t frames_not_printed = 0;  // sent into the lost part and never printed
  };
  // Launches every component of lost on another node (with --nodes the
  // placement's choice, else the least loaded node of the run), configures it
  // with the values it last ran with, connects it again both ways (through
  // new gates where a printer is involved) and starts it. cut_off: the node
  // did not answer in time; the feeders connected again are watched.
  Restart restart_elsewhere(const std::string& lost, bool cut_off);
  // A feeder of a restarted part, on a node still answering, that has sent
  // nothing since it was connected again (held in a call into the lost node):
  // ended and started again on its node. Nothing when no feeder is held.
  std::optional<Restart> restart_stuck_feeder();
  // Reads, at most once a second, the values each component on a node runs
  // with, so that one restarted gets them, also those changed during the run.
  void remember_values();

  // The first launched component that ended on its own, as "name (status N)".
  std::string ended_early();
  // A line naming a node that stopped answering since the last call, or empty.
  std::string lost_node();

 private:
  struct Component {
    const profiles::ComponentInstance* instance;
    std::unique_ptr<support::Child> process;
    CF::Resource_var resource;  // served by our own child, or attached to
    bool started = false;
    std::string node;                                  // empty: launched here
    std::optional<NodePlacement::ProcessId> node_pid;  // once started there
    bool unresponsive = false;     // a call on it ran out of time: it is not asked again
    bool prints_straight = false;  // a printer writing to its destination itself
    // Under --restart-lost: its values as last read, through a reference of
    // its own whose calls are bounded in time.
    std::vector<profiles::PropertyValue> values = {};
    CF::Resource_var watched = CF::Resource::_nil();
  };
  // A connection this run made, undone through the very port it was made on.
  struct MadeConnection {
    Component* uses;
    CF::Port_var port;  // of the uses side
    std::string id;
  };
  using Gate = sca::ActivatedServant<PrinterGate>;

  Component& component(const std::string& instance_id);
  CosNaming::NamingContext_ptr naming_context();
  CF::Resource_ptr resolve(const std::string& usage_name);
  void start_processes();
  void start_program(Component& c, const std::vector<std::pair<std::string, std::string>>& env);
  void wait_for_own_binding(Component& c);
  bool is_own_binding(CORBA::Object_ptr bound, const Component& c);
  void remove_left_binding(const Component& c);
  // A reference to a new gate into printed (no printer: the gate prints the lines).
  CORBA::Object_ptr add_gate(SampleOutput& printed, const PrinterGate::Printer& printer,
                             const profiles::Connection& connection);
  std::string count_foreign_packets();
  // The printer's lines reach its output only through us (not straight from it).
  bool lines_pass_through_us(const Component& printer) const;
  void note(const std::string& line);
  bool on_lost_node(const Component& c) const;
  void note_failure(Component& c, const std::string& what, const CORBA::Exception& error);
  void configure_one(Component& c, const std::vector<profiles::PropertyValue>& values);
  void add_tap(const profiles::Connection& connection);
  // Restart steps (lost_nodes.cpp).
  std::string replacement_for(const Component& c);
  Restart restart_components(const std::vector<std::pair<Component*, std::string>>& destinations,
                             bool cut_off);
  Component* stuck_feeder();
  Restart restart_in_place(Component& c);
  void relaunch(Component& c, const std::string& node);
  void connect_downstream(Component& restarted);
  void reconnect_upstream(const profiles::Connection& connection, Component& restarted);
  // Connects uses's port of connection to its target; records it for teardown.
  void connect_one(Component& uses, const profiles::Connection& connection);
  CORBA::Object_ptr target_of(const profiles::Connection& connection);
  void retire_gates(const std::string& connection_id, bool taps);
  std::uint64_t packets_sent(Component& feeder, const std::string& port);

  const profiles::Assembly& assembly_;
  Settings settings_;
  CosNaming::NamingContext_var naming_context_;  // nil until first used
  PrinterOutputs& outputs_;
  std::vector<std::unique_ptr<LineRelay>> relays_;  // each ends after its printer (below)
  std::vector<Component> components_;
  std::vector<MadeConnection> made_connections_;
  // Every connection into a printer goes through a gate: in front of a printer
  // launched here, or a tap beside one that is not.
  std::vector<std::unique_ptr<Gate>> gates_;
  struct GatedPort {
    const Component* printer = nullptr;  // nullptr for a tap
    std::string port;                    // "usage name.port"
    std::string connection_id;           // of the assembly
  };
  std::vector<GatedPort> gated_ports_;    // one per gate
  std::unique_ptr<NodePlacement> nodes_;  // when components are placed on nodes
  bool attached_ = false;
  std::string foreign_packets_;
  std::chrono::steady_clock::time_point values_read_{};
  struct Feeder {  // connected again into a part restarted after a cut-off
    Component* component;
    std::string port;
    std::uint64_t sent;  // by then
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Feeder> feeders_;
  std::set<std::string> lost_nodes_;  // whose components were moved
  std::chrono::steady_clock::time_point feeders_looked_{};
};

}  // namespace chainrun
