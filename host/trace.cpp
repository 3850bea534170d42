/*
 * Returns before building anything when tracing is off; otherwise the line is joined whole and
 * handed over in one call.
 */
#include "host/trace.h"

#include <string>

#include "support/line_output.h"

namespace host {

void trace(std::string_view component, std::string_view text, std::string_view detail) {
  if (!tracing()) return;
  std::string line;
  line.reserve(component.size() + 2 + text.size() + detail.size());
  line.append(component).append(": ").append(text).append(detail);
  support::write_out_line(line);
}

}  // namespace host
