#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The generator's packets as the tests expect them, written out from the
// positions of the ones in the tail, not from the generator's own table.
namespace testing_support {

inline constexpr std::size_t kPreambleOnes = 4992;
inline constexpr std::size_t kTailLength = 68;
inline constexpr std::size_t kTailOnes[] = {1, 3, 6, 8, 27, 35, 45, 48, 49, 53};

// 4992 ones, then a tail of 68 bits holding ones at kTailOnes only: 5060 bits.
inline std::vector<std::uint8_t> expected_bit_frame() {
  std::vector<std::uint8_t> frame(kPreambleOnes + kTailLength, 0);
  for (std::size_t i = 0; i < kPreambleOnes; ++i) frame[i] = 1;
  for (const std::size_t one : kTailOnes) frame[kPreambleOnes + one] = 1;
  return frame;
}

}  // namespace testing_support
