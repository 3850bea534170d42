#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/idl/CF.h"

// What a node (chainnode) tells of itself through query: read-only
// properties that a deployer matches against the implementations of a
// component and weighs to find the least loaded node.
namespace sca::node_properties {

inline constexpr const char* kProcessor = "node::processor_name";  // string: "x86_64", "x86"
inline constexpr const char* kOs = "node::os_name";                // string: "Linux"
inline constexpr const char* kCores = "node::processor_cores";     // unsigned long
inline constexpr const char* kLoadAverage = "node::load_average";  // double, over 1 minute
inline constexpr const char* kFreeMemory = "node::free_memory";    // unsigned long long, bytes
inline constexpr const char* kProgramsRunning = "node::programs_running";  // unsigned long
inline constexpr const char* kMaxPrograms = "node::max_programs";          // unsigned long

// Every id above, in the order a node answers them.
inline constexpr const char* kAll[] = {
    kProcessor, kOs, kCores, kLoadAverage, kFreeMemory, kProgramsRunning, kMaxPrograms};

bool is_node_property(const std::string& id);

struct NodeFacts {
  std::string processor;
  std::string os;
  std::uint32_t cores = 0;
  double load_average = 0;
  std::uint64_t free_memory = 0;  // bytes
  std::uint32_t programs_running = 0;
  std::uint32_t max_programs = 0;

  bool has_room(std::uint32_t more = 1) const {
    return programs_running + static_cast<std::uint64_t>(more) <= max_programs;
  }
};

// The facts in a query answer, or nothing when one is missing or of the
// wrong type, or a name is longer than 64 characters (a device that is not a
// node of ours).
std::optional<NodeFacts> facts_from(const CF::Properties& answer);

// Asks device with one query for every node property. CORBA exceptions pass
// through; an answer without them gives nothing.
std::optional<NodeFacts> query_facts(CF::Resource_ptr device);

// "x86_64 Linux, 16 cores, load 0.52, 17.1 GiB free, 2 of 32 programs"
std::string facts_text(const NodeFacts& facts);

}  // namespace sca::node_properties
