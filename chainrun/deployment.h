#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
  };

  Deployment(const profiles::Assembly& assembly, Settings settings, SampleOutput& output);
  ~Deployment();

  // Starts each program with its identifier and usage name, then waits for its binding.
  void launch();
  // Resolves components already bound under their usage names.
  void attach();
  // In attach mode the printer's lines are not ours: tap the connections into
  // the printer so the output still gets its samples.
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

 private:
  struct Component {
    const profiles::ComponentInstance* instance;
    std::unique_ptr<support::Child> process;
    CF::Resource_var resource;
  };
  struct Tap;

  Component& component(const std::string& instance_id);
  CF::Resource_ptr resolve(const std::string& usage_name);
  void note(const std::string& line);

  const profiles::Assembly& assembly_;
  Settings settings_;
  SampleOutput& output_;
  std::vector<Component> components_;
  std::vector<std::pair<Component*, std::string>> made_connections_;  // uses side, connection id
  std::unique_ptr<sca::ActivatedServant<Tap>> tap_;                   // attach mode only
  bool attached_ = false;
};

}  // namespace chainrun
