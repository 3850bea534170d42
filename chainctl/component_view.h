#pragma once

#include <omniORB4/CORBA.h>

#include <optional>
#include <string>
#include <vector>

#include "chainctl/reference_facts.h"
#include "framework/idl/CF.h"
#include "profiles/domain_profiles.h"

namespace chainctl {

// One property as query answered it, with what its PRF says of it (when known).
struct PropertyView {
  std::string id;
  CORBA::Any value;
  const profiles::PropertyDefinition* simple = nullptr;   // a configurable short
  const profiles::StructDefinition* structure = nullptr;  // a struct or struct sequence

  std::string name() const;  // the PRF's name, else the id
  bool readonly() const;
};

// One port, found through its statistics: its interface (read from the
// reference getPort gives), its counters and, for a uses port, its connections.
struct PortView {
  std::string name;
  bool uses = false;
  std::string interface;
  std::size_t statistics = 0;              // index into ComponentView::properties
  std::optional<std::size_t> connections;  // uses ports only
};

struct ComponentView {
  std::string name;  // usage name
  std::string identifier;
  ReferenceFacts reference;
  const profiles::PropertyFile* profile = nullptr;
  std::vector<PropertyView> properties;  // in query order, statistics included
  std::vector<PortView> ports;
};

// Reads identifier, every property and every port of the resource, naming
// them from the best of the candidate PRFs. CORBA errors pass through.
ComponentView read_component(CF::Resource_ptr resource, const std::string& name,
                             const std::vector<profiles::PropertyFile>& candidates);

// The member of a struct value called id, or null.
const CORBA::Any* member(const CF::Properties& value, const char* id);

// A member's name and units from the struct's PRF definition, else the id's
// last part and no units.
std::string member_name(const profiles::StructDefinition* definition, const std::string& id);
std::string member_units(const profiles::StructDefinition* definition, const std::string& id);

}  // namespace chainctl
