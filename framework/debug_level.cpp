#include "framework/debug_level.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

int read_debug_level() {
  const char* text = std::getenv("SCA_DEBUG_LEVEL");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

}  // namespace

int scaDebugLevel = read_debug_level();
