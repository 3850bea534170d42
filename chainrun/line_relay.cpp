#include "chainrun/line_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/line_output.h"
#include "waveform/sample_line.h"

namespace chainrun {

namespace {

// Room for the printer to run ahead of the relay: fewer wake-ups on either side.
constexpr int kPipeBytes = 1 << 20;
constexpr std::size_t kReadBytes = 1 << 20;
constexpr std::size_t kBurstBytes = 256 << 10;
constexpr auto kBurstPause = std::chrono::microseconds(500);

}  // namespace

LineRelay::LineRelay(std::string name, SampleOutput& output, bool other_lines)
    : name_(std::move(name)), output_(output), other_lines_(other_lines) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe for " + name_ + ": " + std::strerror(errno));
  read_end_ = ends[0];
  write_end_ = ends[1];
  fcntl(write_end_, F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe still works
  reader_ = std::thread([this] { carry(); });
}

LineRelay::~LineRelay() {
  handed_over();
  if (reader_.joinable()) reader_.join();
}

void LineRelay::handed_over() {
  if (write_end_ >= 0) close(write_end_);
  write_end_ = -1;
}

void LineRelay::carry() {
  std::vector<char> buffer(kReadBytes);
  std::size_t held = 0;  // bytes of an unfinished line at the front
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a very long line
    const ssize_t n = read(read_end_, buffer.data() + held, buffer.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t filled = held + static_cast<std::size_t>(n);
    const std::size_t used = pass_on(std::string_view(buffer.data(), filled));
    held = filled - used;
    std::memmove(buffer.data(), buffer.data() + used, held);
    // A reader that is not waiting on the pipe costs the printer no wake-up per
    // line: let a burst of lines gather before the next read.
    if (static_cast<std::size_t>(n) < kBurstBytes) std::this_thread::sleep_for(kBurstPause);
  }
  if (held != 0 && other_lines_)
    support::write_error_line(name_ + ": " + std::string(buffer.data(), held));
  close(read_end_);
  output_.source_ended();
}

std::size_t LineRelay::pass_on(std::string_view text) {
  std::size_t run_start = 0, at = 0;
  std::uint64_t run_lines = 0;
  const auto end_run = [&] {
    if (run_lines != 0) output_.write(text.substr(run_start, at - run_start), run_lines);
    run_lines = 0;
  };
  while (at < text.size()) {
    const auto newline = text.find('\n', at);
    if (newline == std::string_view::npos) break;
    const std::string_view line = text.substr(at, newline - at);
    if (waveform::is_sample_line(line)) {
      if (run_lines++ == 0) run_start = at;
    } else {
      end_run();
      if (other_lines_) support::write_error_line(name_ + ": " + std::string(line));
    }
    at = newline + 1;
  }
  end_run();
  return at;
}

}  // namespace chainrun
