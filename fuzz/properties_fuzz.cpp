// Arbitrary property lists through configure's decoding: whatever the ids,
// types and values, members only ever hold accepted values (the last whole
// number in range sent under their id, in whichever numeric type), refusals
// are the CF exceptions, and query reads back what configure stored.
#include <omniORB4/CORBA.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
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

// Puts a value of some CORBA type into value and returns the whole number it
// carries, worked out from how it was made (not by reading the Any back), or
// nothing when it carries none.
std::optional<long long> put_value(Input& in, CORBA::Any& value) {
  const std::int32_t word = in.word();
  switch (in.byte() % 10) {
    case 0:
      value <<= static_cast<CORBA::Long>(word);
      return word;
    case 1:
      value <<= static_cast<CORBA::UShort>(word);
      return static_cast<CORBA::UShort>(word);
    case 2:
      value <<= static_cast<CORBA::Double>(word) / 3.0;
      if (word % 3 != 0) return std::nullopt;
      return word / 3;
    case 3: {
      const std::uint8_t octet = in.byte();
      value <<= CORBA::Any::from_octet(octet);
      return octet;
    }
    case 4:
      value <<= "text";
      return std::nullopt;
    case 5:
      value <<= static_cast<CORBA::Float>(static_cast<std::int16_t>(word)) + 0.5f;
      return std::nullopt;
    case 6:
      value <<= static_cast<CORBA::Float>(static_cast<std::int16_t>(word));
      return static_cast<std::int16_t>(word);
    case 7:
      // Far beyond a short, but its low bits may look like one.
      value <<= static_cast<CORBA::LongLong>(word) * 65536 + static_cast<std::int16_t>(word);
      return static_cast<long long>(word) * 65536 + static_cast<std::int16_t>(word);
    case 8:
      value <<= static_cast<CORBA::ULongLong>(static_cast<std::uint32_t>(word));
      return static_cast<std::uint32_t>(word);
    default:
      value <<= static_cast<CORBA::Short>(word);
      return static_cast<CORBA::Short>(word);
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
  sca::PropertyMember members[std::size(wavemold::kProperties)];
  sca::PropertyTable table;
  for (std::size_t i = 0; i < std::size(members); ++i)
    table.bind(wavemold::kProperties[i], members[i]);

  // What each member must hold afterwards: its initial value, or the last
  // whole number in its range sent under its exact id.
  CORBA::Short expected[std::size(members)];
  for (std::size_t i = 0; i < std::size(members); ++i)
    expected[i] = wavemold::kProperties[i].initial;

  CF::Properties props;
  props.length(in.byte() % 12);
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    const std::string id = property_id(in);
    props[i].id = CORBA::string_dup(id.c_str());
    const std::optional<long long> whole = put_value(in, props[i].value);
    for (std::size_t row = 0; row < std::size(members); ++row) {
      const auto& property = wavemold::kProperties[row];
      // Compared as sent: an id grown by a NUL byte arrives as the exact id.
      if (std::strcmp(props[i].id.in(), property.id) == 0 && whole && *whole >= property.lowest &&
          *whole <= property.highest)
        expected[row] = static_cast<CORBA::Short>(*whole);
    }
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
    if (value != expected[i]) __builtin_trap();
    CORBA::Short read_back = 0;
    if (!(all[static_cast<CORBA::ULong>(i)].value >>= read_back) || read_back != value)
      __builtin_trap();
  }
  return 0;
}
