#pragma once

#include <span>
#include <string>

#include "framework/property_table.h"

namespace host {

// One port of a component, as --help lists it.
struct PortHelp {
  const char* name;
  const char* direction;  // "provides" or "uses"
  const char* repid;      // the port's IDL interface
  const char* carries;    // what travels on it
};

// What a component's standard output carries. Diagnostics (the identifier,
// trace and listing lines) are for people: a line lost there is counted on
// standard error and the release still ends with status 0. The product (the
// printer's sample lines) is the component's job: losing any fails the run.
enum class StandardOutput { diagnostics, product };

// What a component program says about itself in --help.
struct ComponentHelp {
  const char* name;
  const char* summary;  // what it does to the signal, one paragraph
  std::span<const PortHelp> ports;
  std::span<const sca::PropertyDescriptor> properties;
  StandardOutput output = StandardOutput::diagnostics;
};

// The --help text: usage, what the program is, its ports and properties, the
// environment it reads and its exit statuses.
std::string help_text(const ComponentHelp& help);

// With "--help" or "--version" as the only argument, prints the answer on
// standard output and returns true; otherwise returns false.
bool answer_help_or_version(int argc, char* argv[], const ComponentHelp& help);

}  // namespace host
