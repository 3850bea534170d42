#include "support/line_output.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/escape.h"

namespace support {

namespace {

std::atomic<std::uint64_t> lost_lines{0};
std::atomic<bool> loss_reported{false};
std::string output_owner = "program";

}  // namespace

// write(2) through syscall(2) rather than libc's write(): in a process with
// threads, libc's wrapper is a cancellation point and switches the thread's
// cancellation state around every call, which for a printer writing one line
// per call costs a quarter of the time of the write itself. Nothing here is
// ever cancelled.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long written = syscall(SYS_write, fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_line(int fd, std::string_view text) {
  std::string escaped;
  if (has_controls(text)) {
    escaped = escape_controls(text);
    text = escaped;
  }
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
  const ssize_t written = ::writev(fd, parts, 2);
  if (written == static_cast<ssize_t>(text.size() + 1)) return true;
  if (written < 0 && errno != EINTR) return false;
  // Rare partial write (signal or full pipe): finish the line in order.
  std::size_t done = written < 0 ? 0 : static_cast<std::size_t>(written);
  if (done < text.size()) {
    if (!write_all(fd, text.data() + done, text.size() - done)) return false;
    done = text.size();
  }
  return write_all(fd, &newline, 1);
}

bool write_out_line(std::string_view text) {
  if (write_line(1, text)) return true;
  count_lost_output(1, errno);
  return false;
}

void count_lost_output(std::uint64_t lines, int error) {
  if (lines == 0) return;
  lost_lines += lines;
  if (loss_reported.exchange(true)) return;
  write_error_line(output_owner + ": cannot write to standard output: " + std::strerror(error) +
                   "; lines that cannot be written are counted");
}

std::uint64_t lost_output_lines() { return lost_lines.load(); }

void set_output_owner(std::string_view name) { output_owner = name; }

}  // namespace support
