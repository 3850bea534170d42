#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/idl/CF.h"
#include "profiles/component_programs.h"

namespace chainnode {

// One component program to start: what execute asked for, checked.
struct LaunchRequest {
  std::string program;  // a plain name, found beside chainnode
  std::string identifier;
  std::string usage_name;
};

// Longest identifier, usage name or node name a node takes: the same bound as
// every other program argument a deployer hands on.
constexpr std::size_t kMaxArgumentLength = profiles::kLongestProgramArgument;

// Why text may not be handed to a program as an argument (the deployer's one
// rule, profiles::program_argument_problem), or an empty string when it may.
std::string argument_problem(std::string_view text);

// text with every byte outside printable ASCII written as \xNN, for messages;
// beyond its first 64 characters only its length is said.
std::string shown(std::string_view text);

// Checks execute's name, options and parameters against what this node starts:
// the plain name of a component program in programs, no options, and the two
// parameters as printable strings. Throws CF::ExecutableDevice::ExecuteFail
// with a message that says what is wrong.
LaunchRequest checked_request(const char* name, const CF::Properties& options,
                              const CF::Properties& parameters,
                              const std::filesystem::path& programs);

}  // namespace chainnode
