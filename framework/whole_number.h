#pragma once

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <string>

namespace sca {

// A property value read as a number, whatever CORBA numeric type the caller
// chose to send it in: many clients send a long, a double or an octet for a
// value the component keeps as a short.
struct WholeNumber {
  enum class Reading {
    whole,       // value holds it
    fraction,    // a floating or fixed value with a fractional part, or not finite
    too_large,   // a whole number beyond any 64-bit integer
    not_numeric  // a string, boolean, char, struct, ...: not a number at all
  };
  Reading reading = Reading::not_numeric;
  std::int64_t value = 0;  // when whole
  std::string text;        // the value as sent, for messages (empty when not numeric)
  std::string type;        // its IDL type ("long", "double", "string", ...)
};

// Reads short, unsigned short, long, unsigned long, long long, unsigned long
// long, float, double, long double, octet and fixed values (through aliases).
WholeNumber read_whole_number(const CORBA::Any& any);

}  // namespace sca
