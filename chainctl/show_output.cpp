#include "chainctl/show_output.h"

#include <algorithm>

#include "chainctl/any_value.h"
#include "chainctl/json_text.h"

namespace chainctl {

namespace {

using Columns = std::vector<std::vector<std::string>>;

}  // namespace

std::string columns(const Columns& rows, const std::string& indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], row[c].size());
    }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

namespace {

std::string range_text(const profiles::PropertyDefinition* simple) {
  if (simple == nullptr) return "";
  return std::to_string(simple->lowest) + ".." + std::to_string(simple->highest);
}

std::string address(const ReferenceFacts& facts) {
  if (facts.host.empty()) return "no IIOP address";
  return facts.host + ":" + std::to_string(facts.port);
}

bool is_port_property(const ComponentView& view, std::size_t index) {
  return std::any_of(view.ports.begin(), view.ports.end(), [&](const PortView& p) {
    return p.statistics == index || p.connections == index;
  });
}

// "name value[ units]" for each member of a struct value, comma-separated.
std::string members_text(const CF::Properties& value, const profiles::StructDefinition* definition,
                         std::size_t from = 0) {
  std::string text;
  for (CORBA::ULong i = static_cast<CORBA::ULong>(from); i < value.length(); ++i) {
    const std::string id = value[i].id.in();
    const std::string units = member_units(definition, id);
    const std::string shown = value_text(value[i].value);
    if (shown.empty()) continue;
    if (!text.empty()) text += ", ";
    text += member_name(definition, id) + " " + shown;
    if (!units.empty()) text += " " + units;
  }
  return text;
}

std::string members_json(const CF::Properties& value,
                         const profiles::StructDefinition* definition) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (CORBA::ULong i = 0; i < value.length(); ++i)
    pairs.emplace_back(member_name(definition, value[i].id.in()), value_json(value[i].value));
  return json::object(pairs);
}

std::string optional_json(const std::string& text) {
  return text.empty() ? "null" : json::quoted(text);
}

// One row per member of a port's statistics: name, value, units.
std::string statistics_rows(const ComponentView& view, const PortView& port) {
  const PropertyView& property = view.properties[port.statistics];
  const CF::Properties* value = struct_of(property.value);
  if (value == nullptr) return "    " + value_text(property.value) + "\n";
  Columns rows;
  for (CORBA::ULong i = 0; i < value->length(); ++i) {
    const std::string id = (*value)[i].id.in();
    rows.push_back({member_name(property.structure, id), value_text((*value)[i].value),
                    member_units(property.structure, id)});
  }
  return columns(rows, "    ");
}

std::vector<std::string> connection_lines(const ComponentView& view, const PortView& port) {
  std::vector<std::string> lines;
  if (!port.connections) return lines;
  const PropertyView& property = view.properties[*port.connections];
  const CORBA::AnySeq* list = sequence_of(property.value);
  if (list == nullptr) return lines;
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const CF::Properties* connection = struct_of((*list)[i]);
    if (connection == nullptr || connection->length() == 0) continue;
    // The first member names the connection; the others count its deliveries.
    lines.push_back("connection " + value_text((*connection)[0].value) + ": " +
                    members_text(*connection, property.structure, 1));
  }
  return lines;
}

}  // namespace

std::string show_text(const ComponentView& view) {
  std::string text = view.name + "  " + view.identifier + "  " + view.reference.type_id + " at " +
                     address(view.reference) + "\n";
  text +=
      "profile: " + (view.profile ? view.profile->file.string() : "none found (names are ids)") +
      "\n";
  Columns rows;
  for (std::size_t i = 0; i < view.properties.size(); ++i) {
    if (is_port_property(view, i)) continue;
    const PropertyView& p = view.properties[i];
    rows.push_back({p.name(), value_text(p.value), p.simple ? p.simple->units : "",
                    range_text(p.simple), p.readonly() ? "read-only" : "", p.id});
  }
  text += "properties:" + std::string(rows.empty() ? " none\n" : "\n") + columns(rows, "  ");
  text += "ports:" + std::string(view.ports.empty() ? " none\n" : "\n");
  for (const PortView& port : view.ports) {
    text +=
        "  " + port.name + "  " + (port.uses ? "uses" : "provides") + "  " + port.interface + "\n";
    text += statistics_rows(view, port);
    for (const auto& line : connection_lines(view, port)) text += "    " + line + "\n";
    if (port.uses && connection_lines(view, port).empty()) text += "    no connection\n";
  }
  return text;
}

std::string show_json(const ComponentView& view) {
  std::vector<std::string> properties, ports;
  for (std::size_t i = 0; i < view.properties.size(); ++i) {
    if (is_port_property(view, i)) continue;
    const PropertyView& p = view.properties[i];
    std::vector<std::pair<std::string, std::string>> members = {
        {"id", json::quoted(p.id)},
        {"name", json::quoted(p.name())},
        {"value", value_json(p.value)},
        {"units", optional_json(p.simple ? p.simple->units : "")},
        {"readonly", p.readonly() ? "true" : "false"}};
    if (p.simple) {
      members.emplace_back("min", std::to_string(p.simple->lowest));
      members.emplace_back("max", std::to_string(p.simple->highest));
    }
    properties.push_back(json::object(members));
  }
  for (const PortView& port : view.ports) {
    const PropertyView& statistics = view.properties[port.statistics];
    const CF::Properties* value = struct_of(statistics.value);
    std::vector<std::pair<std::string, std::string>> members = {
        {"name", json::quoted(port.name)},
        {"direction", json::quoted(port.uses ? "uses" : "provides")},
        {"interface", json::quoted(port.interface)},
        {"statistics", value ? members_json(*value, statistics.structure) : "null"}};
    if (port.connections) {
      const PropertyView& list_property = view.properties[*port.connections];
      std::vector<std::string> connections;
      if (const CORBA::AnySeq* list = sequence_of(list_property.value))
        for (CORBA::ULong i = 0; i < list->length(); ++i)
          if (const CF::Properties* c = struct_of((*list)[i]))
            connections.push_back(members_json(*c, list_property.structure));
      members.emplace_back("connections", json::array(connections));
    }
    ports.push_back(json::object(members));
  }
  return json::object({{"name", json::quoted(view.name)},
                       {"identifier", json::quoted(view.identifier)},
                       {"interface", json::quoted(view.reference.type_id)},
                       {"host", optional_json(view.reference.host)},
                       {"port", std::to_string(view.reference.port)},
                       {"profile", optional_json(view.profile ? view.profile->file.string() : "")},
                       {"properties", json::array(properties)},
                       {"ports", json::array(ports)}}) +
         "\n";
}

}  // namespace chainctl
