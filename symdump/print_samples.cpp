/*
 * Formats and writes a packet line by line through one reused buffer.
 */
#include "symdump/print_samples.h"

#include <cerrno>

#include "support/line_output.h"
#include "symdump/sample_lines.h"

namespace symdump {

LostLines print_samples(int fd, std::span<const std::int16_t> samples) {
  LostLines lost;
  SampleLines line;
  for (const std::int16_t sample : samples) {
    const std::size_t length = line.format(sample);
    // The post-increment yields 0 only at the first loss, so later failures keep its errno.
    if (!support::write_all(fd, line.data(), length) && lost.count++ == 0) lost.error = errno;
    line.next();
  }
  return lost;
}

}  // namespace symdump
