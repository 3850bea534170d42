#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/idl/CF.h"

namespace chainnode {

// One component program to start: what execute asked for, checked.
struct LaunchRequest {
  std::string program;  // a plain name, found beside chainnode
  std::string identifier;
  std::string usage_name;
};

// Why text may not be handed to a program as an argument (empty, a leading
// dash that would read as an option, a character that is not printable ASCII),
// or an empty string when it may.
std::string argument_problem(std::string_view text);

// text with every byte outside printable ASCII written as \xNN, for messages.
std::string shown(std::string_view text);

// Checks execute's name, options and parameters against what this node starts:
// the plain name of a component program in programs, no options, and the two
// parameters as printable strings. Throws CF::ExecutableDevice::ExecuteFail
// with a message that says what is wrong.
LaunchRequest checked_request(const char* name, const CF::Properties& options,
                              const CF::Properties& parameters,
                              const std::filesystem::path& programs);

}  // namespace chainnode
