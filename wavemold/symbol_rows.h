#pragma once

#include <cstddef>
#include <cstdint>

#include "wavemold/shaping.h"

namespace wavemold {

// The five waveforms every symbol of a packet is copied from, interpol_fac
// samples each, back to back: at n = 8 they fill 80 bytes, so that however
// the symbols alternate, what is copied stays in a few cache lines.
enum SymbolRow : std::uint8_t {
  kZeroAtSign,   // a 0 at the packet's starting polarity
  kZeroFlipped,  // a 0 after an odd number of 1s
  kOneAtSign,
  kOneFlipped,
  kIdle,  // any other byte: the level of a table value of 0, at either polarity
  kRowCount
};

struct SymbolRows {
  std::size_t n;  // interpol_fac
  alignas(64) std::int16_t samples[kRowCount * kMaxInterpolFac];

  const std::int16_t* row(unsigned which) const { return samples + which * n; }
};

}  // namespace wavemold
