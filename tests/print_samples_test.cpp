// symdump's printing loop against the plain decimal line: every sample value,
// indices across each added digit, and a descriptor that refuses the lines.
#include "symdump/print_samples.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "waveform/sample_line.h"

namespace {

std::string read_all(int fd) {
  std::string text;
  char chunk[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  return text;
}

// Every int16 value once, so indices run 0..65535 and pass 9, 99, 999, 9999.
TEST(PrintSamples, EveryValueAndIndexAsPlainDecimal) {
  std::vector<std::int16_t> samples;
  for (int v = -32768; v <= 32767; ++v) samples.push_back(static_cast<std::int16_t>(v));
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const auto lost = symdump::print_samples(fileno(file), samples);
  EXPECT_EQ(lost.count, 0u);
  std::string expected;
  for (std::size_t i = 0; i < samples.size(); ++i)
    expected += waveform::sample_line(i, samples[i]) + "\n";
  const std::string printed = read_all(fileno(file));
  std::fclose(file);
  ASSERT_EQ(printed.size(), expected.size());
  EXPECT_TRUE(printed == expected);
}

// A reader gone: every line is lost, the first loss's reason kept, and the
// packet still gone through whole.
TEST(PrintSamples, RefusedLinesAreCountedWithTheirReason) {
  std::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const std::vector<std::int16_t> samples{1, -2, 300, 0, 32767};
  const auto lost = symdump::print_samples(ends[1], samples);
  close(ends[1]);
  EXPECT_EQ(lost.count, samples.size());
  EXPECT_EQ(lost.error, EPIPE);
}

}  // namespace
