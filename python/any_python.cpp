/*
 * Converts CORBA Any values to Python objects by trying one extraction after another until one
 * matches the type stored in the Any. Scalars and strings come first, then empty values, then the
 * two containers, whose members come back through any_to_python one level deeper. What matches
 * nothing, or is a container too deep, becomes a text naming its type.
 */
#include "python/any_python.h"

#include <cstring>

#include "framework/idl/CF.h"

namespace py = pybind11;

namespace scachain {

namespace {

// Structs inside sequences inside structs go no deeper than this.
constexpr int kDeepestValue = 8;

// An extraction succeeds only when the Any holds exactly that type, so a Long holding 5 fails as
// Short and UShort and is taken as Long. out is left untouched on failure.
template <class Number>
bool take(const CORBA::Any& value, py::object& out) {
  Number number;
  if (!(value >>= number)) return false;
  out = py::cast(number);
  return true;
}

bool take_number(const CORBA::Any& value, py::object& out) {
  CORBA::Octet octet;
  // Octet needs the to_octet wrapper because CORBA lets octet, char and boolean share a C++ type,
  // which plain overloads cannot tell apart.
  if (value >>= CORBA::Any::to_octet(octet)) {
    out = py::int_(static_cast<unsigned>(octet));
    return true;
  }
  return take<CORBA::Short>(value, out) || take<CORBA::UShort>(value, out) ||
         take<CORBA::Long>(value, out) || take<CORBA::ULong>(value, out) ||
         take<CORBA::LongLong>(value, out) || take<CORBA::ULongLong>(value, out) ||
         take<CORBA::Float>(value, out) || take<CORBA::Double>(value, out);
}

// Outside text need not be UTF-8: what is not reads as U+FFFD.
py::str text_of(const char* text) {
  // PyUnicode_DecodeUTF8 returns a new reference; reinterpret_steal takes it over, where borrowing
  // would leak it.
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace"));
}

py::object type_name(const CORBA::Any& value) {
  CORBA::TypeCode_var type = value.type();
  try {
    // id() raises BadKind for kinds that have no repository id, such as a plain sequence.
    return text_of((std::string("<value of type ") + type->id() + ">").c_str());
  } catch (const CORBA::TypeCode::BadKind&) {
    return py::str("<value of an unsupported type>");
  }
}

}  // namespace

// If two properties share an id, the later one replaces the earlier in the dict.
py::dict properties_to_python(const CF::Properties& props, int depth) {
  py::dict out;
  for (CORBA::ULong i = 0; i < props.length(); ++i)
    out[text_of(props[i].id.in())] = any_to_python(props[i].value, depth + 1);
  return out;
}

py::object any_to_python(const CORBA::Any& value, int depth) {
  py::object out;
  if (take_number(value, out)) return out;
  CORBA::Boolean flag;
  if (value >>= CORBA::Any::to_boolean(flag)) return py::bool_(flag != 0);
  CORBA::Char character;
  if (value >>= CORBA::Any::to_char(character))
    return py::str(std::string(1, static_cast<char>(character)));
  const char* text = nullptr;
  // The extracted pointer still belongs to the Any, as do fields and items below; none of them may
  // be freed here.
  if (value >>= text) return text_of(text);
  CORBA::TypeCode_var type = value.type();
  if (type->kind() == CORBA::tk_null || type->kind() == CORBA::tk_void) return py::none();
  // The limit stands after the scalars, so at depth 8 a number is still converted while a struct
  // becomes its type name. It also bounds the recursion between the two functions.
  if (depth >= kDeepestValue) return type_name(value);
  const CF::Properties* fields = nullptr;
  if (value >>= fields) return properties_to_python(*fields, depth);
  const CORBA::AnySeq* items = nullptr;
  if (value >>= items) {
    py::list list;
    for (CORBA::ULong i = 0; i < items->length(); ++i)
      list.append(any_to_python((*items)[i], depth + 1));
    return list;
  }
  return type_name(value);
}

}  // namespace scachain
