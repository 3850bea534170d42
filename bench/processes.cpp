/*
 * Runs the benchmark's programs as child processes and supplies what surrounds a run: a
 * destination for their output, a choice of CPUs and the machine's load. Programs that run to
 * their end go through output_of or chainrun_seconds, which gather standard error and throw it as
 * one message on failure. Components that stay up go through launch and then wait_bound; their
 * resource reference is nil until wait_bound has filled it. A Sink owns the descriptors behind a
 * destination, and for a pipe also the thread that empties it.
 */
#include "bench/processes.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <omniORB4/Naming.hh>
#include <sstream>
#include <stdexcept>

#include "framework/narrow.h"
#include "framework/orb.h"
#include "support/paths.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Idle time so far, one entry per "cpuN" line in file order. The counters only grow from boot, so
// a caller needs two readings and their difference.
std::vector<unsigned long long> idle_ticks() {
  std::ifstream stat("/proc/stat");
  std::vector<unsigned long long> idle;
  for (std::string line; std::getline(stat, line);) {
    // "cpu0 ..." passes; the total over all CPUs, "cpu  ...", has a space at index 3 and is
    // skipped, as it would shift every entry by one.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
    std::istringstream fields(line);
    std::string cpu;
    unsigned long long user, nice, system, idle_time, iowait;
    fields >> cpu >> user >> nice >> system >> idle_time >> iowait;
    // Waiting for I/O counts as idle, since the CPU is free for other work meanwhile.
    idle.push_back(idle_time + iowait);
  }
  return idle;
}

}  // namespace

const Destination kDestinations[3] = {Destination::kNull, Destination::kPipe, Destination::kFile};

const char* name_of(Destination destination) {
  switch (destination) {
    case Destination::kNull:
      return "/dev/null";
    case Destination::kPipe:
      return "a pipe";
    case Destination::kFile:
      return "a file";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::filesystem::path program(const std::string& name) { return support::own_directory() / name; }

// Both streams are gathered line by line through callbacks under one mutex. The vectors and the
// mutex are declared before the child, so they are destroyed after it and the references in the
// callbacks stay valid.
std::vector<std::string> output_of(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> out, err;
  std::mutex mutex;
  auto collect = [&mutex](std::vector<std::string>& into) {
    return [&mutex, &into](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      into.push_back(line);
    };
  };
  support::Child child(program(name).string(), args, {}, collect(out), collect(err));
  const auto status = child.wait_exit(std::chrono::minutes(10));
  if (status != 0) {
    // With error lines "a" and "b" the message reads "name failed; a; b".
    std::string text = name + " failed";
    for (const auto& line : err) text += "; " + line;
    throw std::runtime_error(text);
  }
  return out;
}

Sink::Sink(Destination kind, const std::filesystem::path& directory) {
  if (kind == Destination::kNull) {
    write_fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else if (kind == Destination::kFile) {
    // Counts over the whole process, so two file sinks in one directory get different names:
    // samples-1.txt, then samples-2.txt.
    static int serial = 0;
    path_ = directory / ("samples-" + std::to_string(++serial) + ".txt");
    write_fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else {
    int ends[2];
    // O_CLOEXEC matters most for the write end: a copy inherited by some other program would keep
    // the pipe open, and the drain thread would never see its end.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_fd_ = ends[0];
    write_fd_ = ends[1];
    drain_ = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      for (;;) {
        const ssize_t n = read(read_fd_, buffer.data(), buffer.size());
        // Zero means that all write ends are closed; an error ends the thread too.
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!first_) first_ = Clock::now();
      }
    });
  }
  // Catches a failed open of the null device or the file; a failed pipe has thrown above.
  if (write_fd_ < 0) throw std::runtime_error(std::string("cannot open ") + name_of(kind));
}

Sink::~Sink() {
  // The order matters: the drain thread leaves its loop only once the write end is closed, so
  // joining first would hang, and read_fd_ may be closed only when that thread no longer reads it.
  close_writer();
  if (drain_.joinable()) drain_.join();
  if (read_fd_ >= 0) close(read_fd_);
  if (!path_.empty()) std::filesystem::remove(path_);
}

void Sink::close_writer() {
  if (write_fd_ >= 0) close(write_fd_);
  // Makes a second call harmless, such as the destructor's after an explicit one. From here on
  // fd() gives -1.
  write_fd_ = -1;
}

// Locked because the drain thread sets the value. Empty for a file or the null device, and for a
// pipe until something has been read.
std::optional<Clock::time_point> Sink::first_byte() {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_;
}

Component launch(const std::string& naming, const std::string& program_name,
                 const std::string& usage_name, int fd, bool show_errors) {
  Component c{usage_name, nullptr, CF::Resource::_nil()};
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"ORBInitRef", "NameService=" + naming}, {"SCA_DEBUG_LEVEL", "0"}};
  // The usage name is passed to the program and also kept as the component's name, which
  // wait_bound looks up in the naming service; the two must stay equal.
  const std::vector<std::string> args = {"DCE:bench-" + usage_name, usage_name};
  // Captures copies, because the callback is still called after launch has returned.
  auto complain = [usage_name, show_errors](const std::string& line) {
    if (show_errors) std::cerr << usage_name << ": " << line << "\n";
  };
  if (fd >= 0)
    c.process = std::make_unique<support::Child>(program(program_name).string(), args, environment,
                                                 fd, complain);
  else
    c.process = std::make_unique<support::Child>(
        program(program_name).string(), args, environment, [](const std::string&) {}, complain);
  return c;
}

// Polls the naming service for up to 20 s, pausing 1, 2, 4, 4... ms between tries. A name not yet
// bound or an object not yet reachable means another try; other CORBA exceptions pass to the
// caller.
void wait_bound(const std::string& naming, Component& component) {
  CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(naming.c_str());
  CosNaming::NamingContext_var context =
      sca::narrow<CosNaming::NamingContext>(object, "the naming service");
  const CosNaming::Name path = scaSupport::one_part_name(component.name.c_str());
  const auto deadline = Clock::now() + 20s;
  auto pause = 1ms;
  while (Clock::now() < deadline) {
    try {
      CORBA::Object_var bound = context->resolve(path);
      component.resource = sca::narrow<CF::Resource>(bound, component.name);
      // A name can resolve although its object is gone, so the object itself is asked before the
      // wait ends.
      if (!component.resource->_non_existent()) return;
    } catch (const CosNaming::NamingContext::NotFound&) {
    } catch (const CORBA::TRANSIENT&) {
    }
    // A program that has already exited will not bind any more, so the rest of the 20 s is not
    // waited out.
    if (component.process->wait_exit(0ms)) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(4));
  }
  throw std::runtime_error(component.name + " did not bind");
}

// Compares two readings of the idle counters 300 ms apart and looks only at CPUs this thread may
// run on. The result has count entries, filled up with CPU 0 if too few qualify.
std::vector<int> idlest_cores(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  const auto before = idle_ticks();
  std::this_thread::sleep_for(300ms);
  const auto after = idle_ticks();
  std::vector<std::pair<unsigned long long, int>> idle;
  for (std::size_t cpu = 0; cpu < std::min(before.size(), after.size()); ++cpu)
    if (CPU_ISSET(cpu, &allowed))
      idle.emplace_back(after[cpu] - before[cpu], static_cast<int>(cpu));
  // Sorting through reverse iterators puts the largest first; equal idle times go to the higher
  // CPU number. From (28, CPU 0), (30, CPU 1), (30, CPU 2), a count of 2 gives CPUs 2 and 1.
  std::sort(idle.rbegin(), idle.rend());
  std::vector<int> cores;
  for (int i = 0; i < count && i < static_cast<int>(idle.size()); ++i)
    cores.push_back(idle[i].second);
  while (static_cast<int>(cores.size()) < count) cores.push_back(0);
  return cores;
}

PinnedTo::PinnedTo(const std::vector<int>& cores) {
  // Saved before the change for the destructor to restore. Pid 0 means the calling thread, so the
  // object has to be destroyed on the thread that made it.
  sched_getaffinity(0, sizeof before_, &before_);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int core : cores) CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);  // left as it was if the cores are not ours
}

PinnedTo::~PinnedTo() { sched_setaffinity(0, sizeof before_, &before_); }

// Takes the first two fields of /proc/loadavg, the averages over 1 and 5 minutes.
std::string machine_load() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five;
  loadavg >> one >> five;
  return "load average " + one + " (1 min), " + five + " (5 min) on " +
         std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// One chainrun run to its end, as a user starts it, its samples to sink;
// seconds from start to exit.
double chainrun_seconds(const std::filesystem::path& scratch, Sink& sink, Destination destination,
                        std::vector<std::string> args) {
  // args is a by-value copy, so the caller's list does not grow.
  if (destination == Destination::kFile)
    args.insert(args.end(), {"--output", sink.path().string()});
  Sink null(Destination::kNull, scratch);  // standard output while the samples go to a file
  std::vector<std::string> errors;
  std::mutex mutex;
  // Taken before the child is created, so the cost of starting the process is part of the result.
  const auto start = Clock::now();
  support::Child run(program("chainrun").string(), args, {},
                     destination == Destination::kFile ? null.fd() : sink.fd(),
                     [&](const std::string& line) {
                       std::lock_guard<std::mutex> lock(mutex);
                       errors.push_back(line);
                     });
  const auto status = run.wait_exit(5min);
  // Read straight after the wait, before any error text is put together.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) {
    std::string text = "chainrun failed";
    for (const auto& line : errors) text += "; " + line;
    throw std::runtime_error(text);
  }
  return seconds;
}

}  // namespace bench
