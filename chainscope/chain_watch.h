#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "chainscope/packet_store.h"
#include "chainscope/sample_tap.h"
#include "framework/idl/CF.h"
#include "profiles/domain_profiles.h"

namespace chainscope {

// The running chain as the page shows and steers it: every component of the
// waveform resolved by its usage name, its properties as query returns them
// (named and typed from its PRF where the PRF knows them), a line for every
// failure, and configure, start and stop through the standard operations.
// It also keeps the tap connected (again after the tapped component returns)
// and tells the store the bit period.
class ChainWatch {
 public:
  struct Settings {
    std::string naming;  // corbaloc; empty: the ORB's NameService (ORBInitRef)
    std::string tap_component, tap_port;
    std::optional<int> samples_per_bit;  // fixed, instead of the tapped component's
  };
  struct Outcome {
    bool ok;
    std::string message;
  };
  struct TapStatus {
    bool connected;
    std::string state;  // "connected as ...", or why there is no signal
  };

  ChainWatch(const profiles::Assembly& assembly, Settings settings,
             std::shared_ptr<PacketStore> store);
  ~ChainWatch();

  // One round: resolve what is not resolved, query every component, keep the tap.
  void poll();

  // {"components": [...], "failures": [...], "tap": {...}}
  nlohmann::json state() const;
  TapStatus tap_status() const;

  // The property by PRF name or id, the value typed and range-checked from the PRF.
  Outcome configure(const std::string& component, const std::string& property,
                    const std::string& value);
  Outcome start();  // every component, in start order
  Outcome stop();   // every component, in reverse order

 private:
  struct Component {
    std::string name;
    const profiles::ComponentPackage* package;  // null when the waveform does not place it
    CF::Resource_var resource;
    bool answering = false;
    std::string problem;  // why it does not answer
    nlohmann::json properties = nlohmann::json::array();
  };
  struct Failure {
    std::string time, text;
    unsigned count;
  };

  CF::Resource_ptr resolve(const std::string& name);
  std::string naming_text() const;
  void poll_component(Component& component);
  void keep_tap();
  nlohmann::json properties_json(const Component& component, const CF::Properties& values) const;
  void note_failure(const std::string& text);
  Component* find(const std::string& name);
  CF::Resource_ptr reference_of(const std::string& name);
  Outcome drive(const std::string& operation, bool reverse);

  const Settings settings_;
  std::shared_ptr<PacketStore> store_;
  mutable std::mutex mutex_;           // guards everything below
  std::vector<Component> components_;  // in start order
  std::deque<Failure> failures_;       // newest last
  std::unique_ptr<TapConnection> tap_;
  std::string tap_state_ = "not connected yet";
};

}  // namespace chainscope
