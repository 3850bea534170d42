/*
 * Checks parsed SigMF metadata against tables of known core fields and gathers the faults as text
 * instead of stopping at the first. core_problems checks global, then captures, then annotations;
 * check_object does the table work for each object, and check_segments adds the order of
 * sample_start. The datatype grammar lives in item_bytes, where 0 means invalid, and is_datatype
 * rests on it.
 */
#include "recording/sigmf_check.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace recording {

namespace {

// The JSON types a field may be required to have; holds() tests them and kind_name() words them
// for the messages.
enum class Kind { kString, kUnsigned, kNumber, kBoolean, kArray, kObject };

// One row of a table. An absent field is a fault only if required, but a field that is present
// must have its kind either way.
struct Field {
  const char* key;
  Kind kind;
  bool required;
};

// The core fields of each part, as the SigMF standard lists them.
constexpr Field kGlobalFields[] = {
    {"core:datatype", Kind::kString, true},
    {"core:sample_rate", Kind::kNumber, false},
    {"core:version", Kind::kString, true},
    {"core:num_channels", Kind::kUnsigned, false},
    {"core:sha512", Kind::kString, false},
    {"core:offset", Kind::kUnsigned, false},
    {"core:description", Kind::kString, false},
    {"core:author", Kind::kString, false},
    {"core:meta_doi", Kind::kString, false},
    {"core:data_doi", Kind::kString, false},
    {"core:recorder", Kind::kString, false},
    {"core:license", Kind::kString, false},
    {"core:hw", Kind::kString, false},
    {"core:dataset", Kind::kString, false},
    {"core:trailing_bytes", Kind::kUnsigned, false},
    {"core:metadata_only", Kind::kBoolean, false},
    {"core:geolocation", Kind::kObject, false},
    {"core:extensions", Kind::kArray, false},
    {"core:collection", Kind::kString, false},
};

constexpr Field kCaptureFields[] = {
    {"core:sample_start", Kind::kUnsigned, true},  {"core:global_index", Kind::kUnsigned, false},
    {"core:header_bytes", Kind::kUnsigned, false}, {"core:frequency", Kind::kNumber, false},
    {"core:datetime", Kind::kString, false},
};

constexpr Field kAnnotationFields[] = {
    {"core:sample_start", Kind::kUnsigned, true},   {"core:sample_count", Kind::kUnsigned, false},
    {"core:freq_lower_edge", Kind::kNumber, false}, {"core:freq_upper_edge", Kind::kNumber, false},
    {"core:label", Kind::kString, false},           {"core:comment", Kind::kString, false},
    {"core:generator", Kind::kString, false},       {"core:uuid", Kind::kString, false},
};

// The members of one entry of core:extensions.
constexpr Field kExtensionFields[] = {
    {"name", Kind::kString, true},
    {"version", Kind::kString, true},
    {"optional", Kind::kBoolean, true},
};

// JSON text has no unsigned type: a whole number that is not negative.
bool is_whole_count(const nlohmann::json& value) {
  // Goes by how the number was parsed: 5 passes, while -5 and 5.0 do not, the latter being a
  // floating-point value in the parser's eyes.
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool holds(const nlohmann::json& value, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return value.is_string();
    case Kind::kUnsigned:
      return is_whole_count(value);
    case Kind::kNumber:
      // Takes whole and fractional numbers alike, negative ones included.
      return value.is_number();
    case Kind::kBoolean:
      return value.is_boolean();
    case Kind::kArray:
      return value.is_array();
    case Kind::kObject:
      return value.is_object();
  }
  return false;
}

// Worded with its article, to follow "is not" in a message.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "a string";
    case Kind::kUnsigned:
      return "an unsigned integer";
    case Kind::kNumber:
      return "a number";
    case Kind::kBoolean:
      return "a boolean";
    case Kind::kArray:
      return "an array";
    case Kind::kObject:
      return "an object";
  }
  return "?";
}

// Checks both ways: each table row against the object, then, with core_only, each "core:" key of
// the object against the table. N is deduced from the table, so a new row needs no other change.
template <std::size_t N>
void check_object(const nlohmann::json& object, const Field (&fields)[N], bool core_only,
                  const std::string& where, std::vector<std::string>& problems) {
  if (!object.is_object()) {
    problems.push_back(where + " is not an object");
    // Going on would also report each required field as missing, since find() on a non-object
    // finds nothing.
    return;
  }
  for (const Field& field : fields) {
    const auto found = object.find(field.key);
    if (found == object.end()) {
      if (field.required) problems.push_back(where + ": " + field.key + " is missing");
    } else if (!holds(*found, field.kind)) {
      problems.push_back(where + ": " + field.key + " is not " + kind_name(field.kind));
    }
  }
  // Extension entries stop here: their keys have no namespace prefix, so extra ones are let
  // through.
  if (!core_only) return;
  for (const auto& [key, value] : object.items()) {
    if (!key.starts_with("core:")) continue;
    if (std::none_of(std::begin(fields), std::end(fields),
                     [&](const Field& f) { return key == f.key; }))
      problems.push_back(where + ": " + key + " is no field of the core namespace");
  }
}

// Captures and annotations each in order of core:sample_start.
void check_segments(const nlohmann::json& meta, const char* part,
                    std::vector<std::string>& problems) {
  // The part itself must be there, though an empty array will do.
  const auto found = meta.find(part);
  if (found == meta.end()) {
    problems.push_back(std::string(part) + " is missing");
    return;
  }
  if (!found->is_array()) {
    problems.push_back(std::string(part) + " is not an array");
    return;
  }
  // Picks the field table; any part other than captures is checked as annotations.
  const bool captures = std::string_view(part) == "captures";
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const nlohmann::json& segment = (*found)[i];
    const std::string where = std::string(part) + "[" + std::to_string(i) + "]";
    if (captures)
      check_object(segment, kCaptureFields, true, where, problems);
    else
      check_object(segment, kAnnotationFields, true, where, problems);
    if (!segment.is_object()) continue;
    const auto start = segment.find("core:sample_start");
    // A start that is missing or of the wrong type was reported by check_object. It is skipped and
    // previous stays: with starts 0, "x", 5, 3 the third is compared with 0, and only the last is
    // out of order.
    if (start == segment.end() || !is_whole_count(*start)) continue;
    const auto value = start->get<std::uint64_t>();
    // Equal starts are in order; only a step back is a fault.
    if (i > 0 && value < previous) problems.push_back(where + ": out of sample_start order");
    previous = value;
  }
}

}  // namespace

bool is_datatype(const std::string& text) { return item_bytes(text) != 0; }

// Reads the text from the left: r or c, a sample type, then the endianness. "cf32_le" gives 2
// parts of 4 bytes, so 8; "ri16_le" gives 2; "ri16" gives 0 because its byte order is missing.
unsigned item_bytes(const std::string& datatype) {
  std::string_view rest = datatype;
  if (rest.empty() || (rest[0] != 'r' && rest[0] != 'c')) return 0;
  const unsigned parts = rest[0] == 'c' ? 2 : 1;
  rest.remove_prefix(1);
  struct Type {
    std::string_view name;
    unsigned bytes;
  };
  // No name here is the start of another, so the first match is the only one and the order of rows
  // does not matter.
  constexpr std::array<Type, 8> kTypes = {{{"f64", 8},
                                           {"f32", 4},
                                           {"i32", 4},
                                           {"u32", 4},
                                           {"i16", 2},
                                           {"u16", 2},
                                           {"i8", 1},
                                           {"u8", 1}}};
  for (const Type& type : kTypes) {
    if (!rest.starts_with(type.name)) continue;
    const std::string_view endianness = rest.substr(type.name.size());
    // One byte has no order, so "ru8" gives 1 and "ru8_le" gives 0.
    if (type.bytes == 1) return endianness.empty() ? parts : 0;
    if (endianness == "_le" || endianness == "_be") return parts * type.bytes;
    return 0;
  }
  return 0;
}

std::vector<std::string> core_problems(const nlohmann::json& meta) {
  std::vector<std::string> problems;
  // Returned alone, as no part can be looked up in such a document.
  if (!meta.is_object()) return {"the document is not an object"};
  const auto global = meta.find("global");
  if (global == meta.end()) {
    problems.push_back("global is missing");
  } else {
    check_object(*global, kGlobalFields, true, "global", problems);
    if (global->is_object()) {
      const auto datatype = global->find("core:datatype");
      // A datatype that is missing or not a string was reported by check_object, so only a
      // string's grammar is left to test.
      if (datatype != global->end() && datatype->is_string() &&
          !is_datatype(datatype->get<std::string>()))
        problems.push_back("global: core:datatype \"" + datatype->get<std::string>() +
                           "\" is no SigMF datatype");
      const auto extensions = global->find("core:extensions");
      // An absent list is allowed, and one of the wrong type was reported above.
      if (extensions != global->end() && extensions->is_array()) {
        for (std::size_t i = 0; i < extensions->size(); ++i)
          check_object((*extensions)[i], kExtensionFields, false,
                       "global: core:extensions[" + std::to_string(i) + "]", problems);
      }
    }
  }
  check_segments(meta, "captures", problems);
  check_segments(meta, "annotations", problems);
  return problems;
}

}  // namespace recording
