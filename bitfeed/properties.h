/*
 * Defines the property table used by both the servant and its help, plus the selector value for
 * zero packets. The constructor binds the entries by index, so reordering them would swap the two
 * members.
 */
#pragma once

#include "framework/property_table.h"

namespace bitfeed {

constexpr CORBA::Short kZeroPacketsSelected = 1;

// The generator's properties, in member order (simple_0_value, simple_1_value).
inline constexpr sca::PropertyDescriptor kProperties[] = {
    {"DCE:3f6def6c-1395-11de-93ca-000c29aafdf2", "delay", 100, -32768, 32767, "ms",
     "Pause after each bit frame, in milliseconds (0 or negative: frames back to back)."},
    {"DCE:edd2992e-3a17-11de-93cb-000c29aafdf2", "type_of_output", 0, -32768, 32767, "selector",
     "1: unpaced zero packets of 68 bits; any other value: bit frames of 4992 ones and the "
     "68-bit tail."},
};

}  // namespace bitfeed
