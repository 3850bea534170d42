/*
 * Starts, tracks and ends child programs on behalf of several threads. launch queues a request
 * with a promise and blocks on its future; the thread in serve takes the request, creates the
 * process, enters it in programs_ by pid and fulfils the promise. A program leaves that table when
 * reap sees it has exited, or when terminate or end_all takes it out to kill it. mutex_ guards the
 * queue, the table and closed_.
 */
#include "chainnode/component_processes.h"

#include <signal.h>

#include <stdexcept>

#include "support/kill_and_reap.h"
#include "support/line_output.h"

namespace chainnode {

namespace {

// A queued launch wakes serve at once; done() and exited programs are noticed only when this time
// is up.
constexpr auto kServeTick = std::chrono::milliseconds(100);

// Statuses above 128 carry a signal number: 137 reads as signal 9, while 128 is still an ordinary
// exit status.
std::string how_it_ended(int status) {
  return status > 128 ? "ended by signal " + std::to_string(status - 128)
                      : "exited with status " + std::to_string(status);
}

}  // namespace

ComponentProcesses::ComponentProcesses(Settings settings) : settings_(std::move(settings)) {}

ComponentProcesses::~ComponentProcesses() { end_all(); }

void ComponentProcesses::log(const std::string& line) const {
  support::write_error_line(settings_.log_prefix + ": " + line);
}

pid_t ComponentProcesses::launch(const LaunchRequest& request) {
  std::future<pid_t> started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) throw std::runtime_error("the node is shutting down");
    // Queued launches count too: with a limit of 32, 30 running and 2 waiting refuse the next.
    if (programs_.size() + launches_.size() >= settings_.max_programs)
      throw std::runtime_error("the node already runs " + std::to_string(programs_.size()) +
                               " programs, its limit (chainnode --max-programs " +
                               std::to_string(settings_.max_programs) + ")");
    launches_.push_back({request, {}});
    // The future is taken under the lock, since serve may pop the entry as soon as the lock is
    // released.
    started = launches_.back().result.get_future();
  }
  work_.notify_all();
  // Waits without the lock, which serve needs to start the program. The thread that runs serve
  // must not call launch, as it would wait for itself.
  return started.get();
}

// Runs with mutex_ held by serve. A failure goes to the waiting caller through the promise, so it
// does not break the serve loop.
void ComponentProcesses::start(Launch& launch) {
  const LaunchRequest& request = launch.request;
  const std::string name = request.usage_name;
  try {
    // Standard output carries the printer's samples, which chainrun reads
    // through a connection of its own: only standard error reaches the log.
    auto process = std::make_unique<support::Child>(
        (settings_.programs / request.program).string(),
        std::vector<std::string>{request.identifier, name}, settings_.environment, nullptr,
        [name](const std::string& line) { support::write_error_line(name + ": " + line); });
    const pid_t pid = process->pid();
    programs_.emplace(pid, Program{name, std::move(process)});
    log("started " + name + " (" + request.program + ", pid " + std::to_string(pid) + ")");
    launch.result.set_value(pid);
  } catch (const std::exception& error) {
    launch.result.set_exception(std::make_exception_ptr(
        std::runtime_error("cannot start " + request.program + ": " + error.what())));
  }
}

void ComponentProcesses::reap() {
  for (auto it = programs_.begin(); it != programs_.end();) {
    if (const auto status = it->second.process->wait_exit(std::chrono::milliseconds(0))) {
      log(it->second.usage_name + " (pid " + std::to_string(it->first) + ") " +
          how_it_ended(*status));
      it = programs_.erase(it);
    } else {
      ++it;
    }
  }
}

// The lock is held except during the wait, so done() must not call launch, terminate or running,
// which would deadlock on it.
void ComponentProcesses::serve(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done()) {
    work_.wait_for(lock, kServeTick, [this] { return !launches_.empty(); });
    while (!launches_.empty()) {
      start(launches_.front());
      launches_.pop_front();
    }
    reap();
  }
  // Set under the same lock as the emptying of the queue, so no launch can slip in between and
  // wait for ever.
  closed_ = true;
  for (auto& refused : launches_)
    refused.result.set_exception(
        std::make_exception_ptr(std::runtime_error("the node is shutting down")));
  launches_.clear();
  lock.unlock();
  end_all();
}

bool ComponentProcesses::terminate(pid_t pid) {
  Program program;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = programs_.find(pid);
    if (found == programs_.end()) return false;
    // Taking the program out of the table first lets the slow kill run without the lock, and keeps
    // reap or a second terminate from handling the same child.
    program = std::move(found->second);
    programs_.erase(found);
  }
  end(program);
  return true;
}

void ComponentProcesses::end(Program& program) {
  support::Child& process = *program.process;
  const std::string who = program.usage_name + " (pid " + std::to_string(process.pid()) + ")";
  const auto status = support::kill_and_reap(process, settings_.terminate_grace);
  log(who + (status ? " " + how_it_ended(*status) : " does not end"));
}

// Calling it again is harmless: after serve has ended everything, the destructor finds an empty
// table.
void ComponentProcesses::end_all() {
  std::map<pid_t, Program> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    left.swap(programs_);
  }
  // All at once, so the grace is spent once, not once per program.
  for (auto& [pid, program] : left)
    if (program.process->running()) program.process->kill_now(SIGTERM);
  for (auto& [pid, program] : left) end(program);
}

std::size_t ComponentProcesses::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return programs_.size();
}

}  // namespace chainnode
