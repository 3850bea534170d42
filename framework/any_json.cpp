/*
 * Turns a CORBA Any into JSON by trying one extraction after another, and that JSON into a line of
 * text. Scalars come first, then null, the depth limit and the two kinds of list, which recurse
 * one level deeper; what none of them accepts is reduced to its type. The text side sees only the
 * JSON, so it knows a struct by its shape.
 */
#include "framework/any_json.h"

#include <cstdio>

#include "framework/idl/CF.h"
#include "support/escape.h"

namespace sca {

namespace {

// Extraction does not convert between number types: on a mismatch it fails and out stays as it
// was, so calls can be chained with ||.
template <class Number>
bool take(const CORBA::Any& value, nlohmann::json& out) {
  Number number;
  if (!(value >>= number)) return false;
  out = number;
  return true;
}

bool take_number(const CORBA::Any& value, nlohmann::json& out) {
  CORBA::Octet octet;
  // The C++ mapping lets octet, boolean and char share one C++ type, so each is extracted through
  // its own wrapper.
  if (value >>= CORBA::Any::to_octet(octet)) {
    out = static_cast<unsigned>(octet);
    return true;
  }
  return take<CORBA::Short>(value, out) || take<CORBA::UShort>(value, out) ||
         take<CORBA::Long>(value, out) || take<CORBA::ULong>(value, out) ||
         take<CORBA::LongLong>(value, out) || take<CORBA::ULongLong>(value, out) ||
         take<CORBA::Float>(value, out) || take<CORBA::Double>(value, out);
}

// Kinds whose type codes carry no repository id.
const char* kind_name(CORBA::TCKind kind) {
  switch (kind) {
    case CORBA::tk_wchar:
      return "wchar";
    case CORBA::tk_wstring:
      return "wstring";
    case CORBA::tk_longdouble:
      return "long double";
    case CORBA::tk_fixed:
      return "fixed";
    case CORBA::tk_TypeCode:
      return "TypeCode";
    case CORBA::tk_any:
      return "any";
    default:
      return "unknown";
  }
}

nlohmann::json type_only(const CORBA::Any& value) {
  // id() throws BadKind for a kind without a repository id; the kind's name then takes its place.
  CORBA::TypeCode_var type = value.type();
  try {
    return {{"type", support::escape_controls(type->id())}};
  } catch (const CORBA::TypeCode::BadKind&) {
    return {{"type", kind_name(type->kind())}};
  }
}

std::string number_text(const nlohmann::json& number) {
  // Integers keep every digit; 1234567.0 becomes 1.23457e+06.
  if (!number.is_number_float()) return number.dump();
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", number.get<double>());
  return text;
}

}  // namespace

nlohmann::json any_json(const CORBA::Any& value, int depth) {
  nlohmann::json out;
  if (take_number(value, out)) return out;
  CORBA::Boolean flag;
  if (value >>= CORBA::Any::to_boolean(flag)) return static_cast<bool>(flag);
  CORBA::Char character;
  if (value >>= CORBA::Any::to_char(character))
    return support::escape_controls(std::string(1, static_cast<char>(character)));
  const char* text = nullptr;
  if (value >>= text) return support::escape_controls(text);
  CORBA::TypeCode_var type = value.type();
  if (type->kind() == CORBA::tk_null || type->kind() == CORBA::tk_void) return nullptr;
  // Checked after the scalars: at depth 8 a number is still shown in full, while a list becomes
  // its type, which bounds the recursion.
  if (depth >= kDeepestAnyJson) return type_only(value);
  // The Any keeps ownership of what this points to, so nothing is freed here.
  const CF::Properties* fields = nullptr;
  if (value >>= fields) {
    out = nlohmann::json::array();
    for (CORBA::ULong i = 0; i < fields->length(); ++i)
      out.push_back({{"id", support::escape_controls((*fields)[i].id.in())},
                     {"value", any_json((*fields)[i].value, depth + 1)}});
    return out;
  }
  const CORBA::AnySeq* items = nullptr;
  if (value >>= items) {
    out = nlohmann::json::array();
    for (CORBA::ULong i = 0; i < items->length(); ++i)
      out.push_back(any_json((*items)[i], depth + 1));
    return out;
  }
  return type_only(value);
}

bool is_struct_view(const nlohmann::json& view) {
  // An empty list has no member to judge by, so an empty struct prints as [].
  if (!view.is_array() || view.empty()) return false;
  for (const auto& member : view)
    if (!member.is_object() || member.size() != 2 || !member.contains("id") ||
        !member.contains("value"))
      return false;
  return true;
}

std::string any_json_text(const nlohmann::json& view) {
  if (view.is_null()) return "none";
  if (view.is_string()) return view.get<std::string>();
  if (view.is_boolean()) return view.get<bool>() ? "true" : "false";
  if (view.is_number()) return number_text(view);
  if (view.is_object()) return "(a value of type " + view.value("type", "unknown") + ")";
  const bool structure = is_struct_view(view);
  std::string text = structure ? "{" : "[";
  // Members a = 1 and b = [2, 3] give "{a: 1, b: [2, 3]}".
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (i != 0) text += ", ";
    text += structure ? view[i]["id"].get<std::string>() + ": " + any_json_text(view[i]["value"])
                      : any_json_text(view[i]);
  }
  return text + (structure ? "}" : "]");
}

}  // namespace sca
