#pragma once

#include <cstddef>
#include <cstdint>

#include "wavemold/shaping.h"
#include "wavemold/symbol_rows.h"

// Writing symbols' samples once the packet's symbol rows are known: each
// symbol becomes a copy of one row, chosen by its byte and by the polarity,
// which flips after every 1. No CORBA, no allocation.
namespace wavemold {

// Writes count symbols' samples, count * rows.n of them, starting with the
// polarity flipped (1) or at sign (0); returns the polarity after the last symbol.
using SymbolWriter = unsigned (*)(const SymbolRows& rows, const std::uint8_t* symbols,
                                  std::size_t count, unsigned flipped, std::int16_t* out);

// The writer for interpol_fac n on the given path (see ShapingPath).
SymbolWriter symbol_writer(std::size_t n, ShapingPath path);

}  // namespace wavemold
