#pragma once

#include <string>
#include <vector>

// The implementations an SPD lists: each one program, built for the
// processors and operating systems it names. A deployer starts a component on
// a node only where one of them fits.
namespace profiles {

struct Implementation {
  std::string id;
  std::string executable;               // a plain program name, as the node finds it
  std::vector<std::string> processors;  // <processor name=...>; none: any processor
  std::vector<std::string> os_names;    // <os name=...>; none: any operating system

  bool runs_on(const std::string& processor, const std::string& os) const;
  // "x86_64 Linux", for messages; "any processor", "any OS" where none is named.
  std::string needs() const;
};

// The first implementation that runs there, or null.
const Implementation* implementation_for(const std::vector<Implementation>& implementations,
                                         const std::string& processor, const std::string& os);

// What every implementation needs, joined by " or ": "x86_64 Linux or x86 Linux".
std::string needs_text(const std::vector<Implementation>& implementations);

}  // namespace profiles
