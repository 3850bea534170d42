/*
 * Sets the global trace level from the environment during static initialisation, so later changes
 * to the variable have no effect.
 */
#include "framework/debug_level.h"

#include <errno.h>

#include <cstdlib>
#include <string>

#include "support/line_output.h"
#include "support/numbers.h"

namespace {

int read_debug_level() {
  const char* text = std::getenv("SCA_DEBUG_LEVEL");
  // An empty value counts as unset and gives no warning.
  if (text == nullptr || *text == '\0') return 0;
  if (const auto level = support::parse_number<int>(text)) return *level;
  // A mistyped level would otherwise silence the traces without a word.
  support::write_error_line(std::string(program_invocation_short_name) +
                            ": warning: SCA_DEBUG_LEVEL \"" + text +
                            "\" is not a whole number; using 0 (no trace lines)");
  return 0;
}

}  // namespace

int scaDebugLevel = read_debug_level();
