// Arbitrary property lists through configure's decoding: whatever the ids,
// types and values, members only ever hold accepted values, refusals are the
// CF exceptions, and query reads back what configure stored.
#include <omniORB4/CORBA.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/property_table.h"
#include "wavemold/properties.h"

namespace {

// Pulls bytes off the input, zeros once it runs dry.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::int32_t word() {
    std::int32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
};

std::string property_id(Input& in) {
  const auto& rows = wavemold::kProperties;
  std::string id = rows[in.byte() % std::size(rows)].id;
  switch (in.byte() % 6) {
    case 0:
      id[in.byte() % id.size()] ^= static_cast<char>(1 + in.byte() % 127);
      break;  // near miss
    case 1:
      id.pop_back();
      break;  // prefix
    case 2:
      id += static_cast<char>(in.byte());
      break;  // longer
    case 3:
      id.assign(in.byte() % 16, static_cast<char>('A' + in.byte() % 26));
      break;  // unrelated
    default:
      break;  // exact
  }
  return id;
}

void put_value(Input& in, CORBA::Any& value) {
  switch (in.byte() % 7) {
    case 0:
      value <<= static_cast<CORBA::Long>(in.word());
      break;
    case 1:
      value <<= static_cast<CORBA::UShort>(in.word());
      break;
    case 2:
      value <<= static_cast<CORBA::Double>(in.word()) / 3.0;
      break;
    case 3:
      value <<= CORBA::Any::from_octet(in.byte());
      break;
    case 4:
      value <<= "text";
      break;
    default:
      value <<= static_cast<CORBA::Short>(in.word());
      break;
  }
}

}  // namespace

// Any copies and extractions use the ORB's type machinery, as in a component.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int argc = 0;
  CORBA::ORB_init(argc, nullptr, "omniORB4");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  sca::PropertyValue members[std::size(wavemold::kProperties)];
  sca::PropertyTable table;
  for (std::size_t i = 0; i < std::size(members); ++i)
    table.bind(wavemold::kProperties[i], members[i]);

  CF::Properties props;
  props.length(in.byte() % 12);
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    props[i].id = CORBA::string_dup(property_id(in).c_str());
    put_value(in, props[i].value);
  }
  try {
    table.configure(props);
  } catch (const CF::PropertySet::InvalidConfiguration& error) {
    if (error.invalidProperties.length() == 0) __builtin_trap();
  } catch (const CF::PropertySet::PartialConfiguration& error) {
    if (error.invalidProperties.length() == 0) __builtin_trap();
  }
  CF::Properties all;
  table.query(all);
  if (all.length() != std::size(members)) __builtin_trap();
  for (std::size_t i = 0; i < std::size(members); ++i) {
    const auto& property = wavemold::kProperties[i];
    const CORBA::Short value = sca::snapshot(members[i]);
    if (value < property.lowest || value > property.highest) __builtin_trap();
    CORBA::Short read_back = 0;
    if (!(all[static_cast<CORBA::ULong>(i)].value >>= read_back) || read_back != value)
      __builtin_trap();
  }
  return 0;
}
