#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chainnode/execute_checks.h"
#include "support/child.h"

namespace chainnode {

// The component programs a node has started. A child is killed when the
// thread that forked it ends, so every program is started by the one thread
// that runs serve(), which lives as long as the node; requests from the ORB's
// threads are handed to it. serve() also reaps the programs that end and,
// when the node ends, ends every one still running.
class ComponentProcesses {
 public:
  struct Settings {
    std::string log_prefix;                                        // "chainnode NODE"
    std::filesystem::path programs;                                // where the programs are
    std::vector<std::pair<std::string, std::string>> environment;  // added for every program
    std::chrono::milliseconds terminate_grace{2000};               // from SIGTERM to SIGKILL
    std::size_t max_programs = 32;  // running or about to start, at once
  };

  explicit ComponentProcesses(Settings settings);
  ~ComponentProcesses();
  ComponentProcesses(const ComponentProcesses&) = delete;
  ComponentProcesses& operator=(const ComponentProcesses&) = delete;

  // Any thread: starts the program and returns its process id. Throws
  // std::runtime_error with the reason when it cannot (the node is ending,
  // max_programs already run, or the process could not be made).
  pid_t launch(const LaunchRequest& request);

  // Any thread: ends the program with that id (SIGTERM, then SIGKILL after the
  // grace) and reaps it. False when no running program of ours has that id.
  bool terminate(pid_t pid);

  // How many programs run now.
  std::size_t running() const;
  std::size_t max_programs() const { return settings_.max_programs; }

  // The owner thread: starts what launch asks for and reaps what ends until
  // done() returns true (asked every 100 ms), then refuses new launches and
  // ends every program still running.
  void serve(const std::function<bool()>& done);

 private:
  struct Program {
    std::string usage_name;
    std::unique_ptr<support::Child> process;
  };
  struct Launch {
    LaunchRequest request;
    std::promise<pid_t> result;
  };

  void start(Launch& launch);
  void reap();
  void end_all();
  // Ends one program that has already left the table; logs how it ended.
  void end(Program& program);
  void log(const std::string& line) const;

  const Settings settings_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Launch> launches_;
  std::map<pid_t, Program> programs_;
  bool closed_ = false;
};

}  // namespace chainnode
