/*
 * Turns the number in a CORBA Any into one signed 64-bit reading, or into the reason it has none.
 * read_whole_number strips typedefs from the type code and picks a branch by kind. The floating
 * and fixed helpers then look for a fraction first, check the range second and convert last,
 * because the conversion is only valid once both tests have passed. A value that was extracted
 * also travels as text beside its type name, so a refusal can quote what was sent.
 */
#include "framework/whole_number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace sca {

namespace {

WholeNumber whole(std::int64_t value, const char* type) {
  return {WholeNumber::Reading::whole, value, std::to_string(value), type};
}

// An unsigned 64-bit value may lie beyond the signed range that every check
// downstream works in.
WholeNumber whole_unsigned(std::uint64_t value, const char* type) {
  // 9223372036854775807 still passes; one more is too_large, with value left at 0. The cast below
  // relies on this test to keep the number unchanged.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return {WholeNumber::Reading::too_large, 0, std::to_string(value), type};
  return whole(static_cast<std::int64_t>(value), type);
}

// 2^63: the first value past the signed 64-bit range, exact in every floating type.
constexpr long double kPastInt64 = 9223372036854775808.0L;

// The shortest text that reads back as the same value in its own type.
template <class Floating>
std::string shortest_text(Floating value) {
  // to_chars writes no terminating NUL, so the string is built from the start and end pointers.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

template <class Floating>
WholeNumber floating(Floating sent, const char* type) {
  // Widening is exact, so one set of tests serves all three types. The text is still made from
  // sent: a float 0.1 prints as "0.1", but its widened value would show a long tail of digits.
  const long double value = sent;
  // Infinity equals its own truncation, so without the isfinite test it would pass as whole. 2.5
  // truncates to 2 and is a fraction; 3.0 goes on.
  if (!std::isfinite(value) || std::trunc(value) != value)
    return {WholeNumber::Reading::fraction, 0, shortest_text(sent), type};
  // The bounds differ on purpose: -2^63 fits in an int64_t while 2^63 does not. Casting a value
  // outside them would be undefined behaviour.
  if (value >= kPastInt64 || value < -kPastInt64)
    return {WholeNumber::Reading::too_large, 0, shortest_text(sent), type};
  return {WholeNumber::Reading::whole, static_cast<std::int64_t>(value), shortest_text(sent), type};
}

// type must already be free of aliases, since only a fixed type code answers fixed_digits and
// fixed_scale.
WholeNumber fixed(const CORBA::Any& any, CORBA::TypeCode_ptr type) {
  CORBA::Fixed value;
  if (!(any >>= CORBA::Any::to_fixed(value, type->fixed_digits(), type->fixed_scale())))
    return {WholeNumber::Reading::not_numeric, 0, {}, "fixed"};
  CORBA::String_var text = value.NP_asString();
  // Dropping the digits after the point changes 12.50 to 12, a fraction, but leaves 12.00 equal to
  // itself, so that reads as whole 12.
  if (value.truncate(0) != value) return {WholeNumber::Reading::fraction, 0, text.in(), "fixed"};
  // Up to 31 digits: compare before converting, which would overflow.
  static const CORBA::Fixed kHighest(std::numeric_limits<CORBA::LongLong>::max());
  static const CORBA::Fixed kLowest(std::numeric_limits<CORBA::LongLong>::min());
  if (value > kHighest || value < kLowest)
    return {WholeNumber::Reading::too_large, 0, text.in(), "fixed"};
  return {WholeNumber::Reading::whole, static_cast<CORBA::LongLong>(value), text.in(), "fixed"};
}

// The names callers know the other kinds by, for the message that refuses them.
const char* kind_name(CORBA::TCKind kind) {
  // Also reached with a numeric kind whose extraction failed; that falls to the default text.
  switch (kind) {
    case CORBA::tk_null:
      return "nothing";
    case CORBA::tk_void:
      return "void";
    case CORBA::tk_boolean:
      return "boolean";
    case CORBA::tk_char:
      return "char";
    case CORBA::tk_wchar:
      return "wchar";
    case CORBA::tk_string:
      return "string";
    case CORBA::tk_wstring:
      return "wstring";
    case CORBA::tk_struct:
      return "struct";
    case CORBA::tk_union:
      return "union";
    case CORBA::tk_enum:
      return "enum";
    case CORBA::tk_sequence:
      return "sequence";
    case CORBA::tk_array:
      return "array";
    case CORBA::tk_objref:
      return "object reference";
    case CORBA::tk_any:
      return "any";
    default:
      return "value of another type";
  }
}

}  // namespace

WholeNumber read_whole_number(const CORBA::Any& any) {
  // Typedefs can nest, so the loop peels them until a real kind shows.
  CORBA::TypeCode_var type = any.type();
  while (type->kind() == CORBA::tk_alias) type = type->content_type();
  // Each case extracts exactly the type that was sent, because >>= does not convert between
  // numeric types. A failed extraction breaks out to the return at the end.
  switch (type->kind()) {
    case CORBA::tk_short: {
      CORBA::Short v = 0;
      if (any >>= v) return whole(v, "short");
      break;
    }
    case CORBA::tk_ushort: {
      CORBA::UShort v = 0;
      if (any >>= v) return whole(v, "unsigned short");
      break;
    }
    case CORBA::tk_long: {
      CORBA::Long v = 0;
      if (any >>= v) return whole(v, "long");
      break;
    }
    case CORBA::tk_ulong: {
      CORBA::ULong v = 0;
      if (any >>= v) return whole(v, "unsigned long");
      break;
    }
    case CORBA::tk_longlong: {
      CORBA::LongLong v = 0;
      if (any >>= v) return whole(v, "long long");
      break;
    }
    case CORBA::tk_ulonglong: {
      CORBA::ULongLong v = 0;
      if (any >>= v) return whole_unsigned(v, "unsigned long long");
      break;
    }
    case CORBA::tk_octet: {
      CORBA::Octet v = 0;
      // The to_octet wrapper is needed because CORBA's C++ mapping lets octet, char and boolean
      // share one C++ type, which a plain >>= could not tell apart.
      if (any >>= CORBA::Any::to_octet(v)) return whole(v, "octet");
      break;
    }
    case CORBA::tk_float: {
      CORBA::Float v = 0;
      if (any >>= v) return floating(v, "float");
      break;
    }
    case CORBA::tk_double: {
      CORBA::Double v = 0;
      if (any >>= v) return floating(v, "double");
      break;
    }
#ifdef HAS_LongDouble
    case CORBA::tk_longdouble: {
      CORBA::LongDouble v = 0;
      if (any >>= v) return floating(v, "long double");
      break;
    }
#endif
    case CORBA::tk_fixed:
      return fixed(any, type);
    default:
      return {WholeNumber::Reading::not_numeric, 0, {}, kind_name(type->kind())};
  }
  // A numeric kind that the ORB would not extract as itself: nothing to read.
  return {WholeNumber::Reading::not_numeric, 0, {}, kind_name(type->kind())};
}

}  // namespace sca
