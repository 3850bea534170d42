#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The hand-worked shaping vectors of tests/data/shaping_vectors.txt: read by
// the shaping and pulse-shaper tests, and turned into the fuzzer's seeds.
namespace testing_support {

struct ShapingVector {
  std::string name;
  std::vector<std::uint8_t> bits;
  std::int16_t max = 0, min = 0, sign = 0, interpol_fac = 0;
  std::vector<std::int16_t> samples;
  std::string note;
  int line = 0;  // where the record begins
};

// The vectors file of the source tree.
std::filesystem::path shaping_vectors_file();

// Every record of file, in order. Throws std::runtime_error "FILE:LINE: what"
// for a record that is incomplete or does not add up (a sample count other
// than bits x interpol_fac, a number out of range, a name used twice).
std::vector<ShapingVector> read_shaping_vectors(const std::filesystem::path& file);

// The vector called name; throws std::out_of_range when there is none.
const ShapingVector& vector_named(const std::vector<ShapingVector>& vectors, std::string_view name);

}  // namespace testing_support
