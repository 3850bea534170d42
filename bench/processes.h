#pragma once

#include <sched.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/idl/CF.h"
#include "support/child.h"

// The programs the benchmark starts, and the destinations they write to.
namespace bench {

using Clock = std::chrono::steady_clock;

// Where the benchmark's programs are (beside chainbench).
std::filesystem::path program(const std::string& name);

// Runs a program to its end; its standard output lines. Throws std::runtime_error
// with its standard error when it fails.
std::vector<std::string> output_of(const std::string& name, const std::vector<std::string>& args);

// The kinds of destination a printer writes to.
enum class Destination { kNull, kPipe, kFile };
const char* name_of(Destination destination);
extern const Destination kDestinations[3];

// One destination, open for one run. A pipe is read and discarded on a thread,
// which notes when the first line came; a file is new and removed afterwards.
class Sink {
 public:
  Sink(Destination kind, const std::filesystem::path& directory);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  int fd() const { return write_fd_; }
  const std::filesystem::path& path() const { return path_; }  // a file's
  // Closes our write end; a pipe is then read to its end.
  void close_writer();
  // When the first byte came through a pipe.
  std::optional<Clock::time_point> first_byte();

 private:
  int write_fd_ = -1;
  int read_fd_ = -1;
  std::filesystem::path path_;
  std::thread drain_;
  std::mutex mutex_;
  std::optional<Clock::time_point> first_;
};

// A component program started with a naming service; standard output to fd
// (or its lines ignored when fd is -1), standard error shown or not.
struct Component {
  std::string name;
  std::unique_ptr<support::Child> process;
  CF::Resource_var resource;
};
Component launch(const std::string& naming, const std::string& program_name,
                 const std::string& usage_name, int fd = -1, bool show_errors = true);
// Waits until the component's own object is bound (short backoff).
void wait_bound(const std::string& naming, Component& component);

// The two idlest CPUs of this machine, measured over a short while; pins
// keep their benchmark away from the busiest cores.
std::vector<int> idlest_cores(int count);

// Keeps the calling thread, and the programs it starts while this lives (they
// inherit it), on the given CPUs.
class PinnedTo {
 public:
  explicit PinnedTo(const std::vector<int>& cores);
  ~PinnedTo();
  PinnedTo(const PinnedTo&) = delete;
  PinnedTo& operator=(const PinnedTo&) = delete;

 private:
  cpu_set_t before_;
};

// "load average 3.1 (1 min) on 15 cores"
std::string machine_load();

// One chainrun run to its end, as a user starts it, its samples to sink (a
// file one through --output, scratch holding the rest); seconds from start to
// exit. Throws std::runtime_error with its standard error when it fails.
double chainrun_seconds(const std::filesystem::path& scratch, Sink& sink, Destination destination,
                        std::vector<std::string> args);

}  // namespace bench
