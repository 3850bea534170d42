#pragma once

#include <cstddef>

#include "wavemold/symbol_writers.h"

// Writers that need more than the target's common instruction set, for
// interpol_fac n; nullptr where the set has none better than the common
// writers. The caller has checked that the CPU runs the set.
namespace wavemold {

// 1 to 3 samples per symbol: byte shuffles (SSSE3).
SymbolWriter ssse3_writer(std::size_t n);

// AVX-512BW, and with vbmi AVX-512 VBMI as well; nullptr also where the
// AVX2 writers are faster.
SymbolWriter avx512_writer(std::size_t n, bool vbmi);

// AVX2: on CPUs without AVX-512BW, and where avx512_writer has none.
SymbolWriter avx2_writer(std::size_t n);

}  // namespace wavemold
