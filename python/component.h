#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/idl/CF.h"
#include "profiles/domain_profiles.h"
#include "support/child.h"

namespace scachain {

// One component of a sandbox: its resource in the naming service, its
// package (ports and properties, from its SPD), and, when the sandbox started
// it, its process with the lines it writes. A component of a loaded waveform
// has no process here: its waveform owns it.
class Component {
 public:
  // How a component is started: its program, and the naming service it binds in.
  struct Start {
    std::filesystem::path program;
    std::string naming;
    std::string identifier;
    std::string usage_name;
    int debug_level = 0;
    std::chrono::milliseconds bind_limit{10000};
  };

  // Starts the program and waits until it has bound its own object. Throws
  // std::runtime_error naming the component and what went wrong.
  Component(profiles::ComponentPackage package, const Start& start);
  // A component already running (one of a loaded waveform).
  Component(profiles::ComponentPackage package, std::string usage_name, CF::Resource_ptr resource);
  ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& usage_name() const { return usage_name_; }
  const profiles::ComponentPackage& package() const { return package_; }
  CF::Resource_ptr resource() const { return resource_.in(); }
  bool launched_here() const { return process_ != nullptr; }

  void initialize();
  void configure(const std::vector<profiles::PropertyValue>& values);
  CF::Properties query(const std::vector<std::string>& ids = {});
  void start();
  void stop();
  bool started() const { return started_; }
  // releaseObject, then waits for the program's exit (killing it when it
  // hangs). Done once; later calls do nothing. False when it did not end cleanly.
  bool release(std::chrono::milliseconds exit_limit = std::chrono::milliseconds(5000));
  bool released() const { return released_; }

  // Lines the program wrote, standard output and error in arrival order; at
  // most kKeptLines, the newest kept.
  static constexpr std::size_t kKeptLines = 10000;
  std::vector<std::string> output_lines() const;
  std::optional<int> exit_status();
  int pid() const;

 private:
  void keep_line(const std::string& line);
  void wait_for_binding(const Start& start);
  void remove_left_binding();
  [[noreturn]] void fail(const std::string& what, const CORBA::Exception& error) const;

  profiles::ComponentPackage package_;
  std::string usage_name_;
  std::string naming_;
  CF::Resource_var resource_;
  mutable std::mutex lines_mutex_;
  std::deque<std::string> lines_;
  bool started_ = false;
  bool released_ = false;
  std::unique_ptr<support::Child> process_;  // last: its reader threads write lines_
};

}  // namespace scachain
