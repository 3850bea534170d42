#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The programs a deployer starts for the domain: the components the domain
// profiles declare, and nothing else. A profile names its executable by plain
// name; only these names are started, so a profile cannot make a deployer run
// a shell or any other program that happens to sit beside it.
namespace profiles {

inline constexpr std::array<std::string_view, 5> kComponentPrograms = {
    "bitfeed", "sigmfsource", "symdump", "wavemold", "zmqbits"};

// Longest identifier or usage name handed to a component program: far above
// any real name, far below what the kernel accepts for one argument.
inline constexpr std::size_t kLongestProgramArgument = 1024;

inline bool is_component_program(std::string_view name) {
  return std::find(kComponentPrograms.begin(), kComponentPrograms.end(), name) !=
         kComponentPrograms.end();
}

// "bitfeed, symdump, wavemold", for messages.
inline std::string component_program_list() {
  std::string list;
  for (const auto program : kComponentPrograms) {
    if (!list.empty()) list += ", ";
    list += program;
  }
  return list;
}

// Why text may not be handed to a component program as an argument (empty, a
// leading dash that would read as an option, a character that is not
// printable ASCII, longer than kLongestProgramArgument), or empty when it may.
inline std::string program_argument_problem(std::string_view text) {
  if (text.empty()) return "is empty";
  if (text.front() == '-') return "starts with a dash";
  for (const char c : text)
    if (c < 0x20 || c > 0x7e) return "holds a character that is not printable";
  if (text.size() > kLongestProgramArgument)
    return "is " + std::to_string(text.size()) + " characters long (at most " +
           std::to_string(kLongestProgramArgument) + ")";
  return {};
}

}  // namespace profiles
