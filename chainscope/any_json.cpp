/*
 * Turns a CORBA Any into JSON by trying one type after another until an extraction succeeds.
 * Numbers, booleans and strings end the search; property lists and sequences of Anys recurse, one
 * level deeper each time.
 */
#include "chainscope/any_json.h"

#include "framework/idl/CF.h"

namespace chainscope {

namespace {

// The outermost value has depth 0, so containers at depths 0 to 7 are opened and one at depth 8
// gives only its type.
constexpr int kDeepest = 8;  // nesting beyond this is shown by type only

template <class T>
bool take(const CORBA::Any& value, nlohmann::json& out) {
  T v;
  // A failed extraction leaves out untouched for the next attempt.
  if (!(value >>= v)) return false;
  out = v;
  return true;
}

}  // namespace

nlohmann::json any_to_json(const CORBA::Any& value, int depth) {
  nlohmann::json out;
  if (take<CORBA::Short>(value, out) || take<CORBA::UShort>(value, out) ||
      take<CORBA::Long>(value, out) || take<CORBA::ULong>(value, out) ||
      take<CORBA::LongLong>(value, out) || take<CORBA::ULongLong>(value, out) ||
      take<CORBA::Float>(value, out) || take<CORBA::Double>(value, out))
    return out;
  CORBA::Boolean flag;
  // Booleans need the to_boolean wrapper, because CORBA::Boolean may share its C++ type with other
  // CORBA types.
  if (value >>= CORBA::Any::to_boolean(flag)) return bool(flag);
  const char* text = nullptr;
  // The Any keeps ownership of the text, hence the copy.
  if (value >>= text) return std::string(text);
  const CF::Properties* fields = nullptr;
  if (depth < kDeepest && (value >>= fields)) {
    out = nlohmann::json::array();
    for (CORBA::ULong i = 0; i < fields->length(); ++i)
      out.push_back(
          {{"id", (*fields)[i].id.in()}, {"value", any_to_json((*fields)[i].value, depth + 1)}});
    return out;
  }
  const CORBA::AnySeq* items = nullptr;
  if (depth < kDeepest && (value >>= items)) {
    out = nlohmann::json::array();
    for (CORBA::ULong i = 0; i < items->length(); ++i)
      out.push_back(any_to_json((*items)[i], depth + 1));
    return out;
  }
  CORBA::TypeCode_var type = value.type();
  if (type->kind() == CORBA::tk_null || type->kind() == CORBA::tk_void) return nullptr;
  try {
    return {{"type", type->id()}};
  } catch (const CORBA::Exception&) {
    return {{"type", "unknown"}};  // basic types have no repository id
  }
}

}  // namespace chainscope
