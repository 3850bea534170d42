/*
 * Finds the port that feeds the printer and runs the live scope on it as a child process. The
 * constructor builds the command line, starts the child and blocks until the child's output
 * handler has seen the page's URL. Handler and constructor share url_ under mutex_ and meet
 * through changed_. The destructor ends the child, first by request, then by force.
 */
#include "chainrun/scope_launch.h"

#include <signal.h>

#include <stdexcept>

#include "chainrun/deployment.h"
#include "chainrun/printer_outputs.h"
#include "support/line_output.h"

namespace chainrun {

namespace {

constexpr std::string_view kUrlLine = "chainscope: http";

}  // namespace

// Takes the first match in assembly order and passes over a connection whose sender or printer is
// no instance of the assembly. A sender "shaper" with uses port "out" gives "shaper.out".
std::string printer_input(const profiles::Assembly& assembly) {
  for (const auto& connection : assembly.connections) {
    const auto* printer = assembly.find_instance(connection.provides.instance_id);
    const auto* sender = assembly.find_instance(connection.uses.instance_id);
    if (printer != nullptr && sender != nullptr && is_printer(*printer))
      return sender->usage_name + "." + connection.uses.port;
  }
  throw std::runtime_error("--scope: no connection of " + assembly.name + " feeds a printer");
}

// When this throws, ~ScopeProcess does not run; only the members are destroyed, process_ first
// because it is declared last.
ScopeProcess::ScopeProcess(const Settings& settings, std::chrono::milliseconds limit) {
  std::vector<std::string> args = {"--tap",         settings.tap, "--naming",
                                   settings.naming, "--sad",      settings.sad};
  for (const auto& folder : settings.profile_folders)
    args.insert(args.end(), {"--profiles", folder.string()});
  if (!settings.listen.empty()) args.insert(args.end(), {"--listen", settings.listen});
  auto on_out = [this](const std::string& line) {
    if (line.rfind(kUrlLine, 0) == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cuts the 12 characters of "chainscope: ", so the stored URL begins at "http".
      url_ = line.substr(std::string_view("chainscope: ").size());
      changed_.notify_all();
    } else {
      support::write_error_line(line);
    }
  };
  auto on_err = [](const std::string& line) { support::write_error_line(line); };
  process_ = std::make_unique<support::Child>(settings.program.string(), args,
                                              std::vector<std::pair<std::string, std::string>>{},
                                              on_out, on_err);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  while (url_.empty()) {
    // The wait releases mutex_ so that on_out can store the URL, and returns after 50 ms at the
    // latest to look at a stop request, the child's exit and the deadline, in that order.
    if (changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !url_.empty(); }))
      break;
    if (settings.stopping()) throw Interrupted();
    if (auto status = process_->wait_exit(std::chrono::milliseconds(0)))
      throw std::runtime_error("the scope ended with status " + std::to_string(*status) +
                               " before it served its page");
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("the scope did not serve its page within " +
                               std::to_string(limit.count()) + " ms");
  }
}

ScopeProcess::~ScopeProcess() {
  if (!process_->running()) return;
  process_->kill_now(SIGTERM);  // it disconnects its tap and ends
  if (!process_->wait_exit(std::chrono::seconds(5))) {
    support::write_error_line("chainrun: the scope did not end within 5 s; killed");
    process_->kill_now(SIGKILL);
    process_->wait_exit(std::chrono::seconds(5));
  }
}

}  // namespace chainrun
