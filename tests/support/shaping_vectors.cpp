/*
 * Reads hand-worked shaping cases from a text file and rejects malformed ones with the file and
 * line. read_records() first splits the text into records of named fields, then parsed() turns
 * each record into numbers and checks that its sizes agree. read_shaping_vectors() adds the rule
 * that case names are unique, on which lookup by vector_named() depends.
 */
#include "tests/support/shaping_vectors.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/numbers.h"

namespace testing_support {

namespace {

// One record as text: field name -> value, continuation lines joined by a blank.
struct RawRecord {
  // The line of the record's first field, used in messages about the record as a whole.
  int line = 0;
  std::map<std::string, std::string> fields;
};

std::vector<RawRecord> read_records(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read");
  std::vector<RawRecord> records;
  // Points into the newest record's map. It is set again after each push_back, so it is not used
  // after the vector has moved its records.
  std::string* last_field = nullptr;
  bool in_record = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Tested before the blank check, so a comment line ends neither a record nor a continued
    // value.
    if (line.starts_with('#')) continue;
    // Must come before the continuation check, since a line of blanks also starts with a blank. It
    // closes the record, and the next field opens a new one.
    if (line.find_first_not_of(' ') == std::string::npos) {
      in_record = false;
      last_field = nullptr;
      continue;
    }
    const auto where = file.string() + ":" + std::to_string(number) + ": ";
    if (line.starts_with(' ')) {
      // The line is appended with its leading blank, which keeps the last number of one line apart
      // from the first of the next.
      if (last_field == nullptr) throw std::runtime_error(where + "continuation of nothing");
      *last_field += line;
      continue;
    }
    // Only the first colon separates, so a value may contain colons itself.
    const auto colon = line.find(':');
    if (colon == std::string::npos) throw std::runtime_error(where + "expected FIELD: VALUE");
    if (!in_record) records.push_back({number, {}});
    in_record = true;
    auto [field, added] =
        records.back().fields.emplace(line.substr(0, colon), line.substr(colon + 1));
    if (!added) throw std::runtime_error(where + "field " + field->first + " given twice");
    last_field = &field->second;
  }
  return records;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

template <class Number>
std::vector<Number> numbers(const std::string& text, const std::string& where) {
  std::vector<Number> values;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // Lets a field state an empty list openly: "none" alone gives no values. After a number it is
    // parsed like any other word.
    if (word == "none" && values.empty()) continue;
    const auto value = support::parse_number<Number>(word);
    if (!value) throw std::runtime_error(where + "\"" + word + "\" is not a number in range");
    values.push_back(*value);
  }
  return values;
}

ShapingVector parsed(const std::filesystem::path& file, const RawRecord& record) {
  const std::string where = file.string() + ":" + std::to_string(record.line) + ": ";
  // A missing field is an error and not an empty value. Fields that are not asked for here are
  // ignored.
  const auto field = [&](const char* name) {
    const auto found = record.fields.find(name);
    if (found == record.fields.end()) throw std::runtime_error(where + "no " + name + " field");
    return found->second;
  };
  ShapingVector v;
  v.line = record.line;
  v.name = trimmed(field("case"));
  v.bits = numbers<std::uint8_t>(field("bits"), where);
  const auto settings = numbers<std::int16_t>(field("settings"), where);
  // The order in the file is max, min, sign, interpol_fac, and the indices below depend on it.
  if (settings.size() != 4) throw std::runtime_error(where + "settings: max min sign interpol_fac");
  v.max = settings[0];
  v.min = settings[1];
  v.sign = settings[2];
  v.interpol_fac = settings[3];
  v.samples = numbers<std::int16_t>(field("samples"), where);
  v.note = trimmed(field("note"));
  if (v.name.empty() || v.note.empty())
    throw std::runtime_error(where + "every case needs a name and a note of how it was worked");
  // The sign is tested first because a negative factor would turn into a huge unsigned one. Each
  // bit yields interpol_fac samples: 3 bits at factor 4 need 12, and factor 0 needs none.
  if (v.interpol_fac < 0 ||
      v.samples.size() != v.bits.size() * static_cast<std::size_t>(v.interpol_fac))
    throw std::runtime_error(where + v.name + ": " + std::to_string(v.samples.size()) +
                             " samples for " + std::to_string(v.bits.size()) + " bits");
  return v;
}

}  // namespace

std::filesystem::path shaping_vectors_file() {
  return std::filesystem::path(CHAIN_TEST_DATA_DIR) / "shaping_vectors.txt";
}

std::vector<ShapingVector> read_shaping_vectors(const std::filesystem::path& file) {
  std::vector<ShapingVector> vectors;
  for (const auto& record : read_records(file)) {
    vectors.push_back(parsed(file, record));
    // Compares the new case with the earlier ones but not with itself: with three vectors read, 0
    // and 1 are checked against 2.
    for (std::size_t i = 0; i + 1 < vectors.size(); ++i)
      if (vectors[i].name == vectors.back().name)
        throw std::runtime_error(file.string() + ":" + std::to_string(record.line) + ": case \"" +
                                 vectors.back().name + "\" given twice");
  }
  return vectors;
}

// Returns a reference into the caller's list, so the list must outlive it and must not be a
// temporary.
const ShapingVector& vector_named(const std::vector<ShapingVector>& vectors,
                                  std::string_view name) {
  for (const auto& v : vectors)
    if (v.name == name) return v;
  throw std::out_of_range("no shaping vector \"" + std::string(name) + "\"");
}

}  // namespace testing_support
