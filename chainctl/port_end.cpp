/*
 * Splits at the last dot and refuses an empty half: "a.b.out" gives ("a.b", "out"), while ".out"
 * and "a." throw.
 */
#include "chainctl/port_end.h"

#include "chainctl/commands.h"

namespace chainctl {

std::pair<std::string, std::string> port_end(const std::string& text) {
  const auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
    throw Failure("\"" + text + "\" is not NAME.PORT");
  return {text.substr(0, dot), text.substr(dot + 1)};
}

}  // namespace chainctl
