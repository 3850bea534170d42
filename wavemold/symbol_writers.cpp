#include "wavemold/symbol_writers.h"

#include <array>
#include <utility>

#include "wavemold/simd_writers.h"
#include "wavemold/writer_blocks.h"

namespace wavemold {

namespace {

constexpr std::size_t kFixedUpTo = 16;

template <Indices kIndices, std::size_t... N>
constexpr std::array<SymbolWriter, sizeof...(N) + 1> fixed_writers(std::index_sequence<N...>) {
  return {nullptr, fixed_copies<kIndices, N + 1>...};
}

template <Indices kIndices>
SymbolWriter row_copy_writer(std::size_t n) {
  static constexpr auto kFixed = fixed_writers<kIndices>(std::make_index_sequence<kFixedUpTo>{});
  return n <= kFixedUpTo ? kFixed[n] : long_copies<kIndices>;
}

// The writers every CPU of the target runs, chosen by n alone.
SymbolWriter common_writer(std::size_t n) {
#if defined(__SSE2__)
  return row_copy_writer<vector_indices>(n);
#else
  return row_copy_writer<word_indices>(n);
#endif
}

#if defined(WAVEMOLD_X86) && defined(__SSE2__)
// The instruction sets of this CPU beyond SSE2, read once.
struct CpuSets {
  bool ssse3, avx2, avx512bw, avx512vbmi;
};

const CpuSets& this_cpu() {
  static const CpuSets sets = [] {
    __builtin_cpu_init();
    const bool avx512bw = __builtin_cpu_supports("avx512bw");
    return CpuSets{__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0,
                   avx512bw, avx512bw && __builtin_cpu_supports("avx512vbmi")};
  }();
  return sets;
}

// The fastest writer of the instruction sets the path allows on this CPU, or
// nullptr: AVX-512 first, then SSSE3 (1 to 3 samples per symbol), then AVX2.
SymbolWriter simd_writer(std::size_t n, ShapingPath path) {
  const CpuSets& cpu = this_cpu();
  SymbolWriter writer = nullptr;
  if (cpu.avx512bw && path != ShapingPath::kWithoutAvx512)
    writer = avx512_writer(n, cpu.avx512vbmi && path == ShapingPath::kFastest);
  if (writer == nullptr && cpu.ssse3) writer = ssse3_writer(n);
  if (writer == nullptr && cpu.avx2) writer = avx2_writer(n);
  return writer;
}
#endif

}  // namespace

SymbolWriter symbol_writer(std::size_t n, ShapingPath path) {
  if (path == ShapingPath::kPortable) return row_copy_writer<word_indices>(n);
#if defined(WAVEMOLD_X86) && defined(__SSE2__)
  if (path != ShapingPath::kCommon)
    if (const SymbolWriter writer = simd_writer(n, path)) return writer;
#endif
  return common_writer(n);
}

}  // namespace wavemold
