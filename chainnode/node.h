#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "chainnode/component_processes.h"
#include "framework/idl/CF.h"
#include "framework/resource.h"

namespace chainnode {

// The node's CF::ExecutableDevice: it starts the component programs beside
// chainnode when a deployer asks, and ends them again. It has no capacities to
// allocate and no ports; its read-only properties tell a deployer what it
// offers (framework/node_properties.h), afresh on every query. releaseObject
// ends the node.
//
// adminState: UNLOCKED takes executes, LOCKED refuses them (programs already
// running go on), SHUTTING_DOWN once the node has been asked to end.
class Node_i : public virtual POA_CF::ExecutableDevice, public Resource_impl {
 public:
  Node_i(const std::string& identifier, const std::string& label,
         const std::filesystem::path& programs, ComponentProcesses& processes);

  CF::Device::UsageType usageState() override;
  CF::Device::AdminType adminState() override;
  void adminState(CF::Device::AdminType state) override;
  CF::Device::OperationalType operationalState() override;
  char* softwareProfile() override;
  char* label() override;
  CORBA::Boolean allocateCapacity(const CF::Properties& capacities) override;
  void deallocateCapacity(const CF::Properties& capacities) override;

  CF::ExecutableDevice::ProcessID_Type execute(const char* name, const CF::Properties& options,
                                               const CF::Properties& parameters) override;
  void terminate(CF::ExecutableDevice::ProcessID_Type processId) override;

  void releaseObject() override;

  // The node has been asked to end, by releaseObject or by shut_down().
  bool ending() const { return ending_; }
  // Refuses everything from now on: the node is going away.
  void shut_down();

 private:
  void publish_offer();
  void check_unlocked(const char* operation);
  void check_capacities(const CF::Properties& capacities, const char* operation);

  const std::string label_;
  const std::filesystem::path programs_;
  ComponentProcesses& processes_;
  std::mutex state_mutex_;
  CF::Device::AdminType admin_state_ = CF::Device::UNLOCKED;
  std::atomic<bool> ending_{false};
};

}  // namespace chainnode
