#include "print_samples.h"

#include "line_output.h"
#include "sample_lines.h"

namespace symdump {

bool print_samples(int fd, std::span<const std::int16_t> samples) {
  SampleLine line;
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const std::size_t length = line.format(index, samples[index]);
    if (!sca::write_all(fd, line.data(), length)) return false;
  }
  return true;
}

}  // namespace symdump
