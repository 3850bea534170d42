#include "chainctl/any_value.h"

#include <cstdio>
#include <string_view>

#include "chainctl/json_text.h"

namespace chainctl {

namespace {

std::string number_text(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", number);
  return text;
}

template <class Number>
bool as_text(const CORBA::Any& value, std::string& text) {
  Number number;
  if (!(value >>= number)) return false;
  text = std::to_string(number);
  return true;
}

// The integer types, printed exactly.
bool integer_text(const CORBA::Any& value, std::string& text) {
  CORBA::Octet octet;
  if (value >>= CORBA::Any::to_octet(octet)) {
    text = std::to_string(octet);
    return true;
  }
  return as_text<CORBA::Short>(value, text) || as_text<CORBA::UShort>(value, text) ||
         as_text<CORBA::Long>(value, text) || as_text<CORBA::ULong>(value, text) ||
         as_text<CORBA::LongLong>(value, text) || as_text<CORBA::ULongLong>(value, text);
}

std::string members(const CF::Properties& list, bool as_json) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string text;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const std::string value = as_json ? value_json(list[i].value) : value_text(list[i].value);
    pairs.emplace_back(list[i].id.in(), value);
    text += (i == 0 ? "" : ", ") + std::string(list[i].id.in()) + ": " + value;
  }
  return as_json ? json::object(pairs) : "{" + text + "}";
}

std::string elements(const CORBA::AnySeq& list, bool as_json) {
  std::vector<std::string> items;
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    items.push_back(as_json ? value_json(list[i]) : value_text(list[i]));
  if (as_json) return json::array(items);
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
  return text + "]";
}

std::string any_value(const CORBA::Any& value, bool as_json) {
  std::string text;
  if (integer_text(value, text)) return text;
  CORBA::Double d;
  CORBA::Float f;
  CORBA::Boolean b;
  const char* s = nullptr;
  if (value >>= d) return number_text(d);
  if (value >>= f) return number_text(f);
  if (value >>= CORBA::Any::to_boolean(b)) return b ? "true" : "false";
  if (value >>= s) return as_json ? json::quoted(s) : std::string(s);
  if (const CF::Properties* list = struct_of(value)) return members(*list, as_json);
  if (const CORBA::AnySeq* list = sequence_of(value)) return elements(*list, as_json);
  CORBA::TypeCode_var type = value.type();
  if (type->kind() == CORBA::tk_null || type->kind() == CORBA::tk_void)
    return as_json ? "null" : "none";
  return as_json ? "null" : "(a value of another type)";
}

}  // namespace

std::string value_text(const CORBA::Any& value) { return any_value(value, false); }
std::string value_json(const CORBA::Any& value) { return any_value(value, true); }

bool value_number(const CORBA::Any& value, double& number) {
  std::string text;
  CORBA::Double d;
  if (value >>= d) return number = d, true;
  if (!integer_text(value, text)) return false;
  number = std::stod(text);
  return true;
}

const CF::Properties* struct_of(const CORBA::Any& value) {
  const CF::Properties* list = nullptr;
  return (value >>= list) ? list : nullptr;
}

const CORBA::AnySeq* sequence_of(const CORBA::Any& value) {
  const CORBA::AnySeq* list = nullptr;
  return (value >>= list) ? list : nullptr;
}

}  // namespace chainctl
