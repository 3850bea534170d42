/*
 * Builds a ComponentView of one running component by asking it over CORBA. read_component fetches
 * the identifier and the properties, picks the candidate PRF that declares the most of the
 * answered ids, attaches that PRF's definitions to the properties, and last derives the ports from
 * the property ids. Ports refer to their properties by index, and properties point into the
 * candidates' own storage, so the candidates must outlive the view and the property order must not
 * change.
 */
#include "chainctl/component_view.h"

#include <set>

#include "chainctl/profile_choice.h"
#include "framework/node_properties.h"
#include "framework/orb.h"
#include "framework/port_statistics.h"

namespace chainctl {

namespace stats = sca::port_statistics;

std::string PropertyView::name() const {
  if (simple != nullptr) return simple->name;
  if (structure != nullptr) return structure->name;
  // The cut is at the first "::", so a node property "A::B::C" is named "B::C"; member_name cuts
  // at the last one instead.
  if (sca::node_properties::is_node_property(id)) return id.substr(id.find("::") + 2);
  return id;
}

bool PropertyView::readonly() const {
  if (simple != nullptr) return simple->readonly;
  if (structure != nullptr) return structure->readonly;
  // With no definition the id decides: statistics, connections and node properties count as
  // read-only, an id of any other kind as writable.
  return id.starts_with(stats::kStructPrefix) || id.starts_with(stats::kConnectionsPrefix) ||
         sca::node_properties::is_node_property(id);
}

const CORBA::Any* member(const CF::Properties& value, const char* id) {
  for (CORBA::ULong i = 0; i < value.length(); ++i)
    if (std::string(value[i].id.in()) == id) return &value[i].value;
  return nullptr;
}

std::string member_name(const profiles::StructDefinition* definition, const std::string& id) {
  if (definition != nullptr)
    if (const auto* m = definition->find_member(id)) return m->name;
  // "a::b::c" gives "c"; an id without "::" comes back whole.
  const auto colons = id.rfind("::");
  return colons == std::string::npos ? id : id.substr(colons + 2);
}

std::string member_units(const profiles::StructDefinition* definition, const std::string& id) {
  if (definition != nullptr)
    if (const auto* m = definition->find_member(id)) return m->units;
  return {};
}

namespace {

void describe_from_profile(PropertyView& view, const profiles::PropertyFile* profile) {
  if (profile == nullptr) return;
  // The addresses taken here lie in the profile's vectors, so they hold only while the profile
  // stays where it is. Of two definitions with the same id the later one wins.
  for (const auto& p : profile->properties)
    if (p.id == view.id) view.simple = &p;
  for (const auto& s : profile->structs)
    if (s.id == view.id) view.structure = &s;
}

std::string port_interface(CF::Resource_ptr resource, const std::string& port) {
  try {
    CORBA::Object_var object = resource->getPort(port.c_str());
    if (CORBA::is_nil(object)) return "(nil reference)";
    return reference_facts(object).type_id;
  } catch (const CF::PortSupplier::UnknownPort&) {
    return "(getPort does not know it)";
  }
}

// Ports show themselves through their statistics: one struct per port, and
// the connections of the uses ports beside it.
void find_ports(ComponentView& view, CF::Resource_ptr resource) {
  const std::string prefix = stats::kStructPrefix;
  for (std::size_t i = 0; i < view.properties.size(); ++i) {
    const std::string& id = view.properties[i].id;
    if (!id.starts_with(prefix)) continue;
    PortView port;
    port.name = id.substr(prefix.size());
    // An index, unlike a pointer, still fits after the view is copied.
    port.statistics = i;
    const std::string connections_id = stats::kConnectionsPrefix + port.name;
    for (std::size_t j = 0; j < view.properties.size(); ++j)
      if (view.properties[j].id == connections_id) port.connections = j;
    port.interface = port_interface(resource, port.name);
    // Either sign is enough: a connections property beside the statistics, or a reference made for
    // CF::Port itself.
    port.uses = port.connections.has_value() || port.interface == "IDL:CF/Port:1.0";
    view.ports.push_back(std::move(port));
  }
}

}  // namespace

ComponentView read_component(CF::Resource_ptr resource, const std::string& name,
                             const std::vector<profiles::PropertyFile>& candidates) {
  ComponentView view;
  view.name = name;
  CORBA::String_var identifier = resource->identifier();
  view.identifier = identifier.in();
  view.reference = reference_facts(resource);

  // By the SCA rules a query with an empty sequence asks for every property.
  CF::Properties all;
  resource->query(all);
  // The profile is chosen from the whole set of ids, so they are gathered before the first
  // property is described.
  std::set<std::string> ids;
  for (CORBA::ULong i = 0; i < all.length(); ++i) ids.insert(all[i].id.in());
  view.profile = best_profile(candidates, ids);
  for (CORBA::ULong i = 0; i < all.length(); ++i) {
    PropertyView property;
    property.id = all[i].id.in();
    property.value = all[i].value;
    describe_from_profile(property, view.profile);
    view.properties.push_back(std::move(property));
  }
  // Runs last because the ports store indexes into the finished property list.
  find_ports(view, resource);
  return view;
}

}  // namespace chainctl
