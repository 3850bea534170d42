#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace chainrun {

// The destination of the sample lines, standard output or a file, behind a
// large buffer. Every write, flush and close is checked: the first failure is
// kept as one line with the system's reason, and from then on lines are only
// counted as not written. A destination that stops taking data (a reader that
// does not read) holds a write up only until the time set by give_up_after.
//
// write_line, flush and close are called by one thread at a time; failure,
// lines_not_written and give_up_after from any thread.
class SampleWriter {
 public:
  using Clock = std::chrono::steady_clock;

  // Creates or empties path, or takes standard output when there is none.
  // Throws std::runtime_error "cannot write PATH: reason".
  explicit SampleWriter(const std::optional<std::filesystem::path>& path);
  ~SampleWriter();
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  // Adds line and a newline; false once the destination has failed.
  bool write_line(std::string_view line);
  // Adds count whole lines, each with its newline; false once the destination has failed.
  bool write_lines(std::string_view lines, std::uint64_t count);
  // Writes out what is buffered.
  bool flush();
  // Flushes and, for a file, closes it.
  bool close();

  // From deadline on (the earliest one given), a write waiting for the
  // destination to take data gives up.
  void give_up_after(Clock::time_point deadline);

  // "cannot write NAME: reason", empty while all went well.
  std::string failure() const;
  std::uint64_t lines_not_written() const { return lost_lines_.load(); }
  // "standard output" or the file's path.
  const std::string& name() const { return name_; }
  // The descriptor written to, and whether it is /dev/null, where whatever is
  // written is thrown away.
  int fd() const { return fd_; }
  bool discards() const { return discards_; }

 private:
  // Writes as much of data as the destination takes; returns how much that was.
  std::size_t write_out(const char* data, std::size_t size);
  bool wait_for_room();
  void fail(const std::string& reason);

  std::string name_;
  int fd_ = 1;
  bool owned_ = false;    // a file we opened, closed by close()
  bool regular_ = false;  // a regular file never makes a write wait for a reader
  bool discards_ = false;
  int nonblocking_ = -1;  // a non-blocking twin of a pipe or terminal, if one could be had
  std::string buffer_;
  std::atomic<std::uint64_t> lost_lines_{0};
  std::atomic<bool> failed_{false};
  std::atomic<Clock::rep> give_up_at_{Clock::time_point::max().time_since_epoch().count()};
  mutable std::mutex failure_mutex_;
  std::string failure_;
};

}  // namespace chainrun
