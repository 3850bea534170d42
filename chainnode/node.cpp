/*
 * Answers a deployer's CF::Device calls from a small admin state and passes the program work on to
 * the ComponentProcesses it was given. An execute goes through the state check, then
 * checked_request turns its raw arguments into a LaunchRequest, and only then is a process
 * launched. The admin state is guarded by state_mutex_, while ending_ is atomic so that it can be
 * read without the lock. Once shut_down has run, neither of them changes again.
 */
#include "chainnode/node.h"

#include "chainnode/execute_checks.h"
#include "chainnode/host_facts.h"
#include "framework/node_properties.h"

namespace chainnode {

Node_i::Node_i(const std::string& identifier, const std::string& label,
               const std::filesystem::path& programs, ComponentProcesses& processes)
    : Resource_impl(identifier.c_str()), label_(label), programs_(programs), processes_(processes) {
  publish_offer();
}

void Node_i::publish_offer() {
  namespace np = sca::node_properties;
  // Read once and copied into the two lambdas, which outlive this function; the bindings after
  // them call their source on each query.
  const std::string processor = build_processor(), os = os_name();
  properties_.bind_readonly(np::kProcessor,
                            [processor](CORBA::Any& v) { v <<= processor.c_str(); });
  properties_.bind_readonly(np::kOs, [os](CORBA::Any& v) { v <<= os.c_str(); });
  properties_.bind_readonly(np::kCores,
                            [](CORBA::Any& v) { v <<= static_cast<CORBA::ULong>(online_cores()); });
  properties_.bind_readonly(
      np::kLoadAverage, [](CORBA::Any& v) { v <<= static_cast<CORBA::Double>(load_average()); });
  properties_.bind_readonly(
      np::kFreeMemory, [](CORBA::Any& v) { v <<= static_cast<CORBA::ULongLong>(free_memory()); });
  // Reaches processes_ through this, so the servant and the ComponentProcesses it refers to must
  // both live as long as the property can be queried.
  properties_.bind_readonly(np::kProgramsRunning, [this](CORBA::Any& v) {
    v <<= static_cast<CORBA::ULong>(processes_.running());
  });
  properties_.bind_readonly(np::kMaxPrograms, [this](CORBA::Any& v) {
    v <<= static_cast<CORBA::ULong>(processes_.max_programs());
  });
}

// One running program already makes the node ACTIVE. A node at max_programs() reports ACTIVE too,
// so a deployer learns from the two program counts whether there is room left.
CF::Device::UsageType Node_i::usageState() {
  return processes_.running() == 0 ? CF::Device::IDLE : CF::Device::ACTIVE;
}

CF::Device::AdminType Node_i::adminState() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return admin_state_;
}

// A request that is not accepted returns without an exception; a caller has to read adminState
// back to learn whether it took effect.
void Node_i::adminState(CF::Device::AdminType state) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Only LOCKED and UNLOCKED may be asked for; a node that is ending stays so.
  if (admin_state_ == CF::Device::SHUTTING_DOWN || state == CF::Device::SHUTTING_DOWN) return;
  admin_state_ = state;
}

CF::Device::OperationalType Node_i::operationalState() {
  return ending_ ? CF::Device::DISABLED : CF::Device::ENABLED;
}

// The CORBA C++ mapping makes the receiver free a returned string, so this and label() hand out a
// fresh string_dup copy.
char* Node_i::softwareProfile() { return CORBA::string_dup(""); }

char* Node_i::label() { return CORBA::string_dup(label_.c_str()); }

void Node_i::check_unlocked(const char* operation) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (admin_state_ == CF::Device::UNLOCKED) return;
  // Built while the lock is still held, so the reason given is the state that failed the test.
  const std::string why = std::string(operation) + ": node " + label_ +
                          (admin_state_ == CF::Device::LOCKED ? " is locked" : " is shutting down");
  throw CF::Device::InvalidState(why.c_str());
}

// There is nothing to allocate: only the empty list is accepted.
void Node_i::check_capacities(const CF::Properties& capacities, const char* operation) {
  // The state is judged before the list, so a locked node answers InvalidState even to an empty
  // list.
  check_unlocked(operation);
  if (capacities.length() == 0) return;
  // The message names the first capacity; the exception itself carries the whole list.
  const std::string why = std::string(operation) + ": node " + label_ + " has no capacity \"" +
                          shown(capacities[0].id.in()) + "\"";
  throw CF::Device::InvalidCapacity(why.c_str(), capacities);
}

CORBA::Boolean Node_i::allocateCapacity(const CF::Properties& capacities) {
  check_capacities(capacities, "allocateCapacity");
  return true;
}

void Node_i::deallocateCapacity(const CF::Properties& capacities) {
  check_capacities(capacities, "deallocateCapacity");
}

CF::ExecutableDevice::ProcessID_Type Node_i::execute(const char* name,
                                                     const CF::Properties& options,
                                                     const CF::Properties& parameters) {
  check_unlocked("execute");
  // Stays outside the try: what it throws about bad arguments reaches the deployer unchanged,
  // while a std::exception from the launch becomes ExecuteFail with CF_EAGAIN.
  const LaunchRequest request = checked_request(name, options, parameters, programs_);
  try {
    return processes_.launch(request);
  } catch (const std::exception& error) {
    throw CF::ExecutableDevice::ExecuteFail(CF::CF_EAGAIN, error.what());
  }
}

void Node_i::terminate(CF::ExecutableDevice::ProcessID_Type processId) {
  // Tests ending_ rather than the admin state, so a LOCKED node still lets its programs be ended.
  if (ending_) {
    const std::string why = "terminate: node " + label_ + " is shutting down and ends its programs";
    throw CF::Device::InvalidState(why.c_str());
  }
  if (!processes_.terminate(static_cast<pid_t>(processId))) {
    const std::string why = "node " + label_ + " runs no process " + std::to_string(processId);
    throw CF::ExecutableDevice::InvalidProcess(CF::CF_ESRCH, why.c_str());
  }
}

void Node_i::shut_down() {
  // An adminState call racing with this one either comes first and is overwritten, or sees
  // SHUTTING_DOWN and gives up.
  std::lock_guard<std::mutex> lock(state_mutex_);
  admin_state_ = CF::Device::SHUTTING_DOWN;
  ending_ = true;
}

// Marks the node as ending and returns at once; ending() is how the request is seen.
void Node_i::releaseObject() { shut_down(); }

}  // namespace chainnode
