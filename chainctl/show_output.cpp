/*
 * Renders a ComponentView as text to read or as JSON, without contacting the component. Both forms
 * go the same way: first the properties that belong to no port, then the ports, each with the
 * statistics and connections its indexes point at. Names, ids and units pass through
 * escape_controls, and property values through value_text or value_json, before they reach the
 * output. The indexes must still fit the property list as read_component built it.
 */
#include "chainctl/show_output.h"

#include <algorithm>

#include "chainctl/any_value.h"
#include "framework/node_properties.h"
#include "support/escape.h"

namespace chainctl {

namespace {

using Columns = std::vector<std::vector<std::string>>;
using support::escape_controls;

}  // namespace

// Lines up cells in two passes, since a column's width is known only after the last row has been
// seen. A cell is filled up to the widest of its column plus two spaces: with "a" above "abc", "a"
// gets 3 - 1 + 2 = 4 spaces. Rows may differ in length, and no rows give an empty text.
std::string columns(const Columns& rows, const std::string& indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      // c rises by one from 0, so adding a single entry is enough to make widths[c] exist.
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // The last cell gets no padding. When the last cells are empty, the padding before them
      // would be left at the end of the line, which is why the loop below strips spaces.
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

namespace {

std::string range_text(const profiles::PropertyDefinition* simple) {
  // Limits are meant for numbers, so a text property has no range to show, nor has one without a
  // definition. Limits 1 and 8 give "1..8".
  if (simple == nullptr || simple->text) return "";
  return std::to_string(simple->lowest) + ".." + std::to_string(simple->highest);
}

std::string address(const ReferenceFacts& facts) {
  // The host is empty for a nil reference and for one without a TCP endpoint; the port number
  // would mean nothing then.
  if (facts.host.empty()) return "no IIOP address";
  return escape_controls(facts.host) + ":" + std::to_string(facts.port);
}

bool is_port_property(const ComponentView& view, std::size_t index) {
  return std::any_of(view.ports.begin(), view.ports.end(), [&](const PortView& p) {
    // connections is an optional, and an empty one never equals an index, so a port without
    // connections needs no test of its own.
    return p.statistics == index || p.connections == index;
  });
}

// "name value[ units]" for each member of a struct value, comma-separated.
std::string members_text(const CF::Properties& value, const profiles::StructDefinition* definition,
                         std::size_t from = 0) {
  std::string text;
  // from skips leading members: connection_lines passes 1 because it has already printed member 0.
  for (CORBA::ULong i = static_cast<CORBA::ULong>(from); i < value.length(); ++i) {
    const std::string id = value[i].id.in();
    const std::string units = escape_controls(member_units(definition, id));
    const std::string shown = value_text(value[i].value);
    // Skipped before the comma is added, so a member without text leaves neither its name nor a
    // stray separator behind.
    if (shown.empty()) continue;
    if (!text.empty()) text += ", ";
    text += escape_controls(member_name(definition, id)) + " " + shown;
    if (!units.empty()) text += " " + units;
  }
  return text;
}

// {member name: value}; a name given twice keeps its first value.
Json members_json(const CF::Properties& value, const profiles::StructDefinition* definition) {
  Json members = Json::object();
  for (CORBA::ULong i = 0; i < value.length(); ++i) {
    const std::string name = escape_controls(member_name(definition, value[i].id.in()));
    if (!members.contains(name)) members[name] = value_json(value[i].value);
  }
  return members;
}

Json optional_json(const std::string& text) {
  // Turns "nothing known" into a JSON null, which a reader can tell from a real text.
  return text.empty() ? Json(nullptr) : Json(escape_controls(text));
}

// One row per member of a port's statistics: name, value, units.
std::string statistics_rows(const ComponentView& view, const PortView& port) {
  const PropertyView& property = view.properties[port.statistics];
  const CF::Properties* value = struct_of(property.value);
  // Statistics that hold no struct are still shown, as one plain line with the whole value.
  if (value == nullptr) return "    " + value_text(property.value) + "\n";
  Columns rows;
  for (CORBA::ULong i = 0; i < value->length(); ++i) {
    const std::string id = (*value)[i].id.in();
    rows.push_back({escape_controls(member_name(property.structure, id)),
                    value_text((*value)[i].value),
                    escape_controls(member_units(property.structure, id))});
  }
  return columns(rows, "    ");
}

std::vector<std::string> connection_lines(const ComponentView& view, const PortView& port) {
  std::vector<std::string> lines;
  // A missing connections property and a value that is no sequence both end with no lines, which
  // show_text reports as "no connection" for a uses port.
  if (!port.connections) return lines;
  const PropertyView& property = view.properties[*port.connections];
  const CORBA::AnySeq* list = sequence_of(property.value);
  if (list == nullptr) return lines;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const CF::Properties* connection = struct_of((*list)[i]);
    // Member 0 is read below, so a struct without members has to be passed over here.
    if (connection == nullptr || connection->length() == 0) continue;
    // The first member names the connection; the others count its deliveries.
    lines.push_back("connection " + value_text((*connection)[0].value) + ": " +
                    members_text(*connection, property.structure, 1));
  }
  return lines;
}

}  // namespace

std::string show_text(const ComponentView& view) {
  std::string text = escape_controls(view.name) + "  " + escape_controls(view.identifier) + "  " +
                     escape_controls(view.reference.type_id) + " at " + address(view.reference) +
                     "\n";
  // One node property is enough to call the component a node. It changes only the profile line,
  // and only when no PRF matched.
  const bool node = std::any_of(view.properties.begin(), view.properties.end(), [](const auto& p) {
    return sca::node_properties::is_node_property(p.id);
  });
  text += "profile: " +
          (view.profile ? escape_controls(view.profile->file.string())
           : node       ? std::string("none (a node: what it offers, read-only)")
                        : "none found (names are ids)") +
          "\n";
  Columns rows;
  for (std::size_t i = 0; i < view.properties.size(); ++i) {
    // Left out here because the same value is printed below under its port.
    if (is_port_property(view, i)) continue;
    const PropertyView& p = view.properties[i];
    // Units, range and "read-only" may be empty but keep their cells, so the id stays in the sixth
    // column of each row.
    rows.push_back({escape_controls(p.name()), value_text(p.value),
                    p.simple ? escape_controls(p.simple->units) : "", range_text(p.simple),
                    p.readonly() ? "read-only" : "", escape_controls(p.id)});
  }
  // With no rows columns adds nothing, and the heading reads "properties: none".
  text += "properties:" + std::string(rows.empty() ? " none\n" : "\n") + columns(rows, "  ");
  text += "ports:" + std::string(view.ports.empty() ? " none\n" : "\n");
  for (const PortView& port : view.ports) {
    text += "  " + escape_controls(port.name) + "  " + (port.uses ? "uses" : "provides") + "  " +
            escape_controls(port.interface) + "\n";
    text += statistics_rows(view, port);
    for (const auto& line : connection_lines(view, port)) text += "    " + line + "\n";
    // Said for uses ports only; a provides port has no list of connections to be empty.
    if (port.uses && connection_lines(view, port).empty()) text += "    no connection\n";
  }
  return text;
}

std::string show_json(const ComponentView& view) {
  Json properties = Json::array(), ports = Json::array();
  for (std::size_t i = 0; i < view.properties.size(); ++i) {
    if (is_port_property(view, i)) continue;
    const PropertyView& p = view.properties[i];
    Json property = {{"id", escape_controls(p.id)},
                     {"name", escape_controls(p.name())},
                     {"value", value_json(p.value)},
                     {"units", optional_json(p.simple ? p.simple->units : "")},
                     {"readonly", p.readonly()}};
    // min and max are left out, not set to null, for text properties and for those without a
    // simple definition.
    if (p.simple && !p.simple->text) {
      property["min"] = p.simple->lowest;
      property["max"] = p.simple->highest;
    }
    properties.push_back(std::move(property));
  }
  for (const PortView& port : view.ports) {
    const PropertyView& statistics = view.properties[port.statistics];
    const CF::Properties* value = struct_of(statistics.value);
    // Statistics that are not a struct become null here, since there are no members to name;
    // show_text prints their value instead.
    Json entry = {{"name", escape_controls(port.name)},
                  {"direction", port.uses ? "uses" : "provides"},
                  {"interface", escape_controls(port.interface)},
                  {"statistics", value ? members_json(*value, statistics.structure) : Json()}};
    // The key is there only when the port has a connections property. An empty array thus means
    // that the property held no struct, a missing key that the component answered no such
    // property.
    if (port.connections) {
      const PropertyView& list_property = view.properties[*port.connections];
      Json connections = Json::array();
      if (const CORBA::AnySeq* list = sequence_of(list_property.value))
        for (CORBA::ULong i = 0; i < list->length(); ++i)
          if (const CF::Properties* c = struct_of((*list)[i]))
            connections.push_back(members_json(*c, list_property.structure));
      entry["connections"] = std::move(connections);
    }
    ports.push_back(std::move(entry));
  }
  // Without a TCP endpoint host is null and port is 0, so a reader should look at host first. The
  // interface is the text from the reference and may be empty, while a missing profile is null.
  const Json shown = {{"name", escape_controls(view.name)},
                      {"identifier", escape_controls(view.identifier)},
                      {"interface", escape_controls(view.reference.type_id)},
                      {"host", optional_json(view.reference.host)},
                      {"port", view.reference.port},
                      {"profile", optional_json(view.profile ? view.profile->file.string() : "")},
                      {"properties", std::move(properties)},
                      {"ports", std::move(ports)}};
  return shown.dump() + "\n";
}

}  // namespace chainctl
