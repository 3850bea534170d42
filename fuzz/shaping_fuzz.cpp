// Random settings and symbols through the fast shaping step, on each of its
// paths: no undefined behaviour, and always the same
// samples as the per-sample reference.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "wavemold/shaping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::int16_t settings[4];
  std::memcpy(settings, data, sizeof settings);
  const auto [max, min, sign, raw_factor] = settings;
  // Mostly factors in range, sometimes the raw value (which must be refused).
  const std::int16_t interpol_fac =
      (raw_factor & 0x8000) != 0
          ? raw_factor
          : static_cast<std::int16_t>(raw_factor % (wavemold::kMaxInterpolFac + 1));
  const std::span<const std::uint8_t> symbols(data + 8, std::min<std::size_t>(size - 8, 4096));

  const bool supported = interpol_fac >= 0 && interpol_fac <= wavemold::kMaxInterpolFac;
  std::vector<std::int16_t> fast(supported ? wavemold::shaped_length(symbols.size(), interpol_fac)
                                           : 8);
  std::vector<std::int16_t> reference(fast.size());
  try {
    wavemold::shape_symbols(symbols, max, min, sign, interpol_fac, fast);
    if (!supported) __builtin_trap();  // an unsupported factor must be refused
  } catch (const std::invalid_argument&) {
    if (supported) __builtin_trap();
    return 0;
  }
  wavemold::shape_symbols_reference(symbols, max, min, sign, interpol_fac, reference);
  if (fast != reference) __builtin_trap();
  for (const auto path :
       {wavemold::ShapingPath::kWithoutVbmi, wavemold::ShapingPath::kWithoutAvx512,
        wavemold::ShapingPath::kCommon, wavemold::ShapingPath::kPortable}) {
    std::vector<std::int16_t> other(fast.size());
    wavemold::shape_symbols(symbols, max, min, sign, interpol_fac, other, path);
    if (other != reference) __builtin_trap();
  }
  return 0;
}
