/*
 * Turns one PROPERTY=VALUE argument into the id and typed value of a configure element. The PRF is
 * asked first, because it knows range and access; a key it does not declare as a simple property
 * falls back to the value query answered, whose type the new value takes over. Nothing is sent
 * from here, so a refusal, thrown as a Failure, leaves the component as it was.
 */
#include "chainctl/property_setting.h"

#include <cstdint>

#include "chainctl/commands.h"
#include "support/numbers.h"

namespace chainctl {

namespace {

const PropertyView* answered(const ComponentView& view, const std::string& key) {
  // Id and name are both tried on one property before the next is looked at, so the first property
  // in query order that fits either way wins.
  for (const auto& p : view.properties)
    if (p.id == key || p.name() == key) return &p;
  return nullptr;
}

const profiles::PropertyDefinition* declared(const ComponentView& view, const std::string& key) {
  if (view.profile == nullptr) return nullptr;
  for (const auto& p : view.profile->properties)
    if (p.id == key || p.name == key) return &p;
  return nullptr;
}

bool declared_struct(const ComponentView& view, const std::string& key) {
  if (view.profile == nullptr) return false;
  for (const auto& s : view.profile->structs)
    if (s.id == key || s.name == key) return true;
  return false;
}

template <class Number>
Number parsed(const std::string& key, const std::string& text, const char* what) {
  const auto value = support::parse_number<Number>(text);
  if (!value) throw Failure(key + "=" + text + " is not " + what);
  return *value;
}

// A value typed like the one the component holds now.
void typed_like(CORBA::Any& value, const CORBA::Any& current, const std::string& key,
                const std::string& text) {
  // type() hands over a reference that has to be released, which the _var does.
  CORBA::TypeCode_var type = current.type();
  switch (type->kind()) {
    case CORBA::tk_short:
      value <<= parsed<CORBA::Short>(key, text, "a 16-bit integer");
      return;
    case CORBA::tk_ushort:
      value <<= parsed<CORBA::UShort>(key, text, "an unsigned 16-bit integer");
      return;
    case CORBA::tk_long:
      value <<= parsed<CORBA::Long>(key, text, "a 32-bit integer");
      return;
    case CORBA::tk_ulong:
      value <<= parsed<CORBA::ULong>(key, text, "an unsigned 32-bit integer");
      return;
    case CORBA::tk_string:
      // Inserting a const char* copies the characters, so the Any does not depend on text.
      value <<= text.c_str();
      return;
    default:
      throw Failure(key + " holds a value of a type chainctl cannot set");
  }
}

}  // namespace

CF::DataType setting(const ComponentView& view, const std::string& assignment) {
  // Only the first '=' splits: "a=b=c" sets a to "b=c", and "a=" gives an empty value, while "=b"
  // is refused for want of a key.
  const auto equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0)
    throw Failure("\"" + assignment + "\" is not PROPERTY=VALUE");
  const std::string key = assignment.substr(0, equals);
  const std::string text = assignment.substr(equals + 1);
  CF::DataType element;
  if (const profiles::PropertyDefinition* p = declared(view, key)) {
    if (p->readonly) throw Failure(p->name + " is read-only");
    element.id = CORBA::string_dup(p->id.c_str());
    if (p->text) {  // an address or a name: taken as it stands; the component checks it
      element.value <<= text.c_str();
      return element;
    }
    // Two checks follow each other: the text must be a 16-bit integer, then lie within the PRF's
    // limits, both included. With limits 1..8, "8" passes and "9" is refused as out of range.
    const auto value = parsed<std::int16_t>(p->name, text, "a 16-bit integer");
    if (value < p->lowest || value > p->highest)
      throw Failure(p->name + "=" + text + " is out of range " + std::to_string(p->lowest) + ".." +
                    std::to_string(p->highest));
    element.id = CORBA::string_dup(p->id.c_str());
    element.value <<= static_cast<CORBA::Short>(value);
    return element;
  }
  const PropertyView* current = answered(view, key);
  // Tested before the unknown case, so a struct the PRF declares is called read-only even when the
  // component did not answer it.
  if (declared_struct(view, key) || (current != nullptr && current->readonly()))
    throw Failure(key + " is read-only");
  if (current == nullptr)
    throw Failure(key + " is unknown: " + view.name + " has no property of that name or id");
  // The key may have been a name, but configure goes by id, so the id is taken from the property
  // found.
  element.id = CORBA::string_dup(current->id.c_str());
  typed_like(element.value, current->value, key, text);
  return element;
}

}  // namespace chainctl
