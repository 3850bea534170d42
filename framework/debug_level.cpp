#include "framework/debug_level.h"

#include <cstdlib>

#include "support/numbers.h"

namespace {

int read_debug_level() {
  const char* text = std::getenv("SCA_DEBUG_LEVEL");
  if (text == nullptr) return 0;
  return support::parse_number<int>(text).value_or(0);
}

}  // namespace

int scaDebugLevel = read_debug_level();
