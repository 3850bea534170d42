/*
 * Builds the symbol packets the shaping benchmarks run on, each exactly kFrameLength bytes long.
 * The random ones come from generators with fixed seeds, so separate benchmark processes get
 * identical input. A table pairs each builder with its names, and symbol_kind searches it by the
 * short one.
 */
#include "bench/symbol_kinds.h"

#include <random>
#include <stdexcept>

#include "bitfeed/frame.h"

namespace bench {

namespace {

using Symbols = std::vector<std::uint8_t>;

Symbols random_bits() {
  Symbols bits(bitfeed::kFrameLength);
  std::mt19937 generator(17);
  for (auto& bit : bits) bit = static_cast<std::uint8_t>(generator() & 1);
  return bits;
}

Symbols alternating() {
  Symbols bits(bitfeed::kFrameLength);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i % 2);
  return bits;
}

Symbols random_runs() {
  Symbols bits;
  std::mt19937 generator(18);
  std::uint8_t symbol = 0;
  while (bits.size() < bitfeed::kFrameLength) {
    const std::size_t length = 1 + generator() % 40;
    bits.insert(bits.end(), length, symbol);
    symbol ^= 1;
  }
  bits.resize(bitfeed::kFrameLength);
  return bits;
}

Symbols frame() {
  Symbols bits(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(bits.data());
  return bits;
}

Symbols zeros() { return Symbols(bitfeed::kFrameLength, 0); }

// One byte in eight is some other value, which the shaper sends at the idle level.
Symbols mixed() {
  Symbols bits(bitfeed::kFrameLength);
  std::mt19937 generator(19);
  for (auto& bit : bits) {
    const auto draw = generator();
    // The low three bits choose the case, bit 3 gives an ordinary symbol, and the bits from 8 up
    // give the other value, 2 to 255.
    bit = static_cast<std::uint8_t>(draw % 8 == 0 ? 2 + (draw >> 8) % 254 : (draw >> 3) & 1);
  }
  return bits;
}

}  // namespace

// The order matters: shaping_bench selects kinds by index, and its reference benchmark passes 3
// for the bit frame.
const SymbolKind kSymbolKinds[6] = {
    {"random", "random bits", random_bits},
    {"alternating", "alternating 0101", alternating},
    {"runs", "random runs of 1-40", random_runs},
    {"frame", "a bit frame", frame},
    {"zeros", "all zeros", zeros},
    {"mixed", "other bytes mixed in", mixed},
};

const SymbolKind& symbol_kind(const std::string& name) {
  for (const auto& kind : kSymbolKinds)
    if (name == kind.name) return kind;
  throw std::invalid_argument("unknown input kind \"" + name + "\"");
}

}  // namespace bench
