#include "chainrun/sample_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace chainrun {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
constexpr int kPollSliceMs = 100;

bool is_regular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool is_null_device(int fd) {
  struct stat info {};
  struct stat null {};
  return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 &&
         info.st_rdev == null.st_rdev;
}

// A new open file description of the pipe or terminal behind fd, non-blocking,
// so that a wait for room can be bounded without changing the description
// that fd shares with other programs (the shell's terminal, for one). -1 where
// there is none to be had (a socket, or a pipe with no reader).
int nonblocking_twin(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

SampleWriter::SampleWriter(const std::optional<std::filesystem::path>& path)
    : name_(path ? path->string() : "standard output") {
  if (path) {
    fd_ = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(errno));
    owned_ = true;
  }
  regular_ = is_regular(fd_);
  discards_ = is_null_device(fd_);
  if (!regular_) nonblocking_ = nonblocking_twin(fd_);
  buffer_.reserve(kBufferBytes);
}

SampleWriter::~SampleWriter() {
  if (nonblocking_ >= 0) ::close(nonblocking_);
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool SampleWriter::write_line(std::string_view line) {
  if (failed_) {
    ++lost_lines_;
    return false;
  }
  buffer_.append(line).push_back('\n');
  return buffer_.size() < kBufferBytes || flush();
}

bool SampleWriter::write_lines(std::string_view lines, std::uint64_t count) {
  if (failed_) {
    lost_lines_ += count;
    return false;
  }
  buffer_.append(lines);
  return buffer_.size() < kBufferBytes || flush();
}

bool SampleWriter::flush() {
  if (failed_) return false;
  const std::size_t written = write_out(buffer_.data(), buffer_.size());
  // Every line whose newline did not get out is lost, a cut last one included.
  lost_lines_ += static_cast<std::uint64_t>(
      std::count(buffer_.begin() + static_cast<std::ptrdiff_t>(written), buffer_.end(), '\n'));
  const bool whole = written == buffer_.size();
  buffer_.clear();
  return whole;
}

bool SampleWriter::close() {
  bool fine = flush();
  if (owned_ && fd_ >= 0) {
    if (::close(fd_) != 0 && fine) {
      fail(std::strerror(errno));
      fine = false;
    }
    fd_ = -1;
  }
  return fine;
}

void SampleWriter::give_up_after(Clock::time_point deadline) {
  // The earliest deadline holds: asking again does not give more time.
  Clock::rep earlier = give_up_at_.load();
  while (deadline.time_since_epoch().count() < earlier &&
         !give_up_at_.compare_exchange_weak(earlier, deadline.time_since_epoch().count())) {
  }
}

std::string SampleWriter::failure() const {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  return failure_;
}

void SampleWriter::fail(const std::string& reason) {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  if (failure_.empty()) failure_ = "cannot write " + name_ + ": " + reason;
  failed_ = true;
}

std::size_t SampleWriter::write_out(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // Without a non-blocking twin, write no more than a pipe takes at once
    // after poll has said there is room, so that the write does not block.
    const bool blocking_pipe = !regular_ && nonblocking_ < 0;
    if (blocking_pipe && !wait_for_room()) break;
    const int fd = nonblocking_ >= 0 ? nonblocking_ : fd_;
    const std::size_t left = size - done;
    const ssize_t written =
        ::write(fd, data + done, blocking_pipe ? std::min<std::size_t>(left, PIPE_BUF) : left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait_for_room()) continue;
      if (errno != EAGAIN) fail(std::strerror(errno));
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

bool SampleWriter::wait_for_room() {
  pollfd wanted{nonblocking_ >= 0 ? nonblocking_ : fd_, POLLOUT, 0};
  for (;;) {
    if (::poll(&wanted, 1, kPollSliceMs) > 0) return true;  // room, or an error write will say
    if (Clock::now().time_since_epoch().count() >= give_up_at_.load()) {
      fail("nothing read it since the run was stopped");
      return false;
    }
  }
}

}  // namespace chainrun
