#include "symdump/print_samples.h"

#include "support/line_output.h"
#include "symdump/sample_lines.h"

namespace symdump {

bool print_samples(int fd, std::span<const std::int16_t> samples) {
  SampleLines line;
  for (const std::int16_t sample : samples) {
    const std::size_t length = line.format(sample);
    if (!support::write_all(fd, line.data(), length)) return false;
    line.next();
  }
  return true;
}

}  // namespace symdump
