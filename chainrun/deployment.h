#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chainrun/node_placement.h"
#include "chainrun/sample_output.h"
#include "framework/idl/CF.h"
#include "framework/servant_ownership.h"
#include "profiles/domain_profiles.h"
#include "support/child.h"

namespace chainrun {

// The running waveform: one entry per component of the assembly, in start
// order. Every step reports a failure as std::runtime_error naming the
// component and what went wrong.
class Deployment {
 public:
  struct Settings {
    std::string naming;              // corbaloc of the naming service
    std::filesystem::path programs;  // where the executables are
    int debug_level = 0;
    std::chrono::milliseconds bind_limit{10000};
    std::chrono::milliseconds exit_limit{5000};
    std::map<std::string, std::string> nodes;  // instance id -> node; the rest run here
  };

  Deployment(const profiles::Assembly& assembly, Settings settings, SampleOutput& output);
  ~Deployment();

  // Starts each program with its identifier and usage name, here or on its
  // node, then waits for its binding.
  void launch();
  // Resolves components already bound under their usage names.
  void attach();
  // The lines of a printer we did not launch here (attached, or on a node) do
  // not reach us: tap the connections into it so the output still gets its samples.
  void add_output_tap();

  void initialize();
  void configure();
  void connect();
  void start();
  void stop();
  void disconnect();
  // releaseObject for each, waits for launched programs to exit (killing those
  // that hang) and removes bindings they left. Returns false if anything failed.
  bool release();

  // The first launched component that ended on its own, as "name (status N)".
  std::string ended_early();
  // A line naming a node that stopped answering since the last call, or empty.
  std::string lost_node();

 private:
  struct Component {
    const profiles::ComponentInstance* instance;
    std::unique_ptr<support::Child> process;
    CF::Resource_var resource;
    std::string node;                                  // empty: launched here
    std::optional<NodePlacement::ProcessId> node_pid;  // once started there
  };
  struct Tap;

  Component& component(const std::string& instance_id);
  CF::Resource_ptr resolve(const std::string& usage_name);
  void note(const std::string& line);
  void remove_left_binding(const std::string& usage_name);
  bool on_lost_node(const Component& c) const;

  const profiles::Assembly& assembly_;
  Settings settings_;
  SampleOutput& output_;
  std::vector<Component> components_;
  std::vector<std::pair<Component*, std::string>> made_connections_;  // uses side, connection id
  std::unique_ptr<sca::ActivatedServant<Tap>> tap_;  // for printers we did not launch here
  std::unique_ptr<NodePlacement> nodes_;             // when components are placed on nodes
  bool attached_ = false;
};

}  // namespace chainrun
