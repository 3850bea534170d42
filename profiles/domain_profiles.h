#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "profiles/domain_roots.h"
#include "profiles/implementations.h"

// The domain profiles of a waveform: the Software Assembly Descriptor and, for
// each component it places, its package (SPD), component (SCD) and properties
// (PRF) files. Everything is read and checked before anything is launched.
namespace profiles {

// A profile that is malformed or inconsistent; what() reads "FILE:LINE: what is
// wrong", or "FILE:LINE:COLUMN: ..." where the column is known (XML errors).
class ProfileError : public std::runtime_error {
 public:
  ProfileError(const std::filesystem::path& file, int line, const std::string& what);
  ProfileError(const std::filesystem::path& file, int line, int column, const std::string& what);
};

struct Enumeration {  // a named value of a <simple>, from its <enumerations>
  std::string label;
  std::int16_t value;
};

struct PropertyDefinition {  // a configurable <simple> of a PRF: a short, or a string
  std::string id;
  std::string name;
  std::int16_t value = 0;  // the documented default
  bool is_text = false;    // a string (an address, say): text holds its default, value is unused
  std::string text;
  std::int16_t lowest = INT16_MIN;
  std::int16_t highest = INT16_MAX;
  std::string units;
  std::string description;
  bool readonly = false;                  // mode="readonly": reported by query, never configured
  std::vector<Enumeration> enumerations;  // the values with a meaning of their own, if named
};

struct StructMember {  // a <simple> inside a <struct>: any PRF simple type
  std::string id;
  std::string name;
  std::string type;  // "ulonglong", "double", "string", ...
  std::string units;
  std::string description;
};

struct StructDefinition {  // a <struct>, or a <structsequence> of one <struct>
  std::string id;
  std::string name;
  std::string description;
  bool sequence = false;
  bool readonly = false;
  std::vector<StructMember> members;

  const StructMember* find_member(const std::string& id) const;
};

struct PropertyFile {  // a whole PRF
  std::filesystem::path file;
  std::vector<PropertyDefinition> properties;
  std::vector<StructDefinition> structs;
};

struct PortDefinition {  // a <uses> or <provides> of an SCD
  std::string name;
  std::string repid;
  bool uses = false;
};

struct ComponentPackage {  // an SPD with its SCD and PRF
  std::string name;
  std::string executable;  // the first implementation's program, for runs on this host
  std::vector<Implementation> implementations;  // in SPD order, at least one
  std::vector<PropertyDefinition> properties;
  std::vector<StructDefinition> structs;
  std::vector<PortDefinition> ports;

  const PropertyDefinition* find_property(const std::string& id_or_name) const;
  const PortDefinition* find_port(const std::string& name) const;
};

struct PropertyValue {
  std::string id;
  std::int16_t value;
  std::optional<std::string> text = std::nullopt;  // set for a string property
};

struct ComponentInstance {  // a componentinstantiation of the SAD
  std::string id;
  std::string usage_name;
  int start_order = 0;
  std::size_t placement = 0;  // position among the SAD's componentplacements, from 0
  std::string collocation;    // the SAD's hostcollocation that holds it, or empty
  ComponentPackage package;
  std::vector<PropertyValue> overrides;  // SAD componentproperties, then --set

  // Every configurable property of the package, at its default unless
  // overridden (last one wins).
  std::vector<PropertyValue> configuration() const;
  // Only the overridden properties, in package order, each at its last override.
  std::vector<PropertyValue> overridden() const;
};

struct PortEnd {
  std::string port;
  std::string instance_id;
};

struct Connection {  // a connectinterface of the SAD
  std::string id;
  PortEnd uses;
  PortEnd provides;
};

struct Assembly {
  std::string name;
  std::vector<ComponentInstance> instances;  // in start order
  std::string assembly_controller;
  std::vector<Connection> connections;

  ComponentInstance* find_instance(const std::string& id_or_usage_name);
  const ComponentInstance* find_instance(const std::string& id_or_usage_name) const;
};

// Reads and checks the SAD and every file it names, '/'-names in roots.
// Throws ProfileError at the first fault.
Assembly load_assembly(const std::filesystem::path& sad_file, const DomainRoots& roots);
// The same in the standard domain roots (SCACHAIN_DOMAIN's folders, the
// installed profiles, the source tree).
Assembly load_assembly(const std::filesystem::path& sad_file);

// Checks the SAD and every file it names whole: every fault, each one line
// "FILE:LINE: what is wrong", in the order met; none when the waveform is
// sound. When assembly is given it receives what could be read.
std::vector<std::string> assembly_faults(const std::filesystem::path& sad_file,
                                         const DomainRoots& roots, Assembly* assembly = nullptr);

// Reads and checks one SPD with its SCD and PRF, found in the domain root
// root (its relative names stay inside it). Throws ProfileError.
ComponentPackage load_component_package(const std::filesystem::path& spd_file,
                                        const std::filesystem::path& root,
                                        const DomainRoots& roots);

// Reads and checks one PRF. Throws ProfileError.
PropertyFile load_property_file(const std::filesystem::path& prf_file);

// Reads and checks one SPD with the SCD and PRF it names: relative names from
// its own folder, '/'-names in the standard domain roots. Throws ProfileError.
ComponentPackage load_component_package(const std::filesystem::path& spd_file);

// Applies "INSTANCE.PROPERTY=VALUE" (usage name or instantiation id; property
// name or id). Throws std::invalid_argument naming what is wrong.
void apply_setting(Assembly& assembly, const std::string& setting);

}  // namespace profiles
