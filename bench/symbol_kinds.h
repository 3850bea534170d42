#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The inputs the shaping benchmarks feed the kernel: what users send (random
// data, frames, idle packets) and what stresses it (alternation, short runs,
// bytes that are neither 0 nor 1). Every packet is one frame long.
namespace bench {

struct SymbolKind {
  const char* name;   // on kernel_probe's command line
  const char* label;  // in the table
  std::vector<std::uint8_t> (*make)();
};

extern const SymbolKind kSymbolKinds[6];

// The kind named name; throws std::invalid_argument for an unknown name.
const SymbolKind& symbol_kind(const std::string& name);

}  // namespace bench
