#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "profiles/domain_profiles.h"
#include "support/child.h"

namespace chainrun {

// "USAGE_NAME.PORT" of the uses port that feeds the first printer (a component
// with no uses port of its own); throws std::runtime_error when nothing does.
std::string printer_input(const profiles::Assembly& assembly);

// The live scope (the chainscope program) on the printer's input for the
// chain that chainrun runs. It is a process of its own, so a slow or stuck
// browser cannot slow the launcher; it is ended before the chain is stopped.
class ScopeProcess {
 public:
  struct Settings {
    std::filesystem::path program;  // chainscope
    std::string naming;             // corbaloc of the chain's naming service
    std::string sad;                // the waveform (file or name), for the components' profiles
    std::vector<std::filesystem::path> profile_folders;  // --profiles, as chainrun got them
    std::string tap;                                     // NAME.PORT
    std::string listen;                                  // HOST:PORT, empty for the scope's default
    std::function<bool()> stopping = [] { return false; };  // true: stop waiting (Interrupted)
  };

  // Starts the scope and waits for its URL; throws std::runtime_error saying
  // why when it does not come up within the limit, Interrupted when stopping.
  explicit ScopeProcess(const Settings& settings,
                        std::chrono::milliseconds limit = std::chrono::seconds(15));
  ~ScopeProcess();  // SIGTERM, then SIGKILL if it does not end within 5 s
  ScopeProcess(const ScopeProcess&) = delete;
  ScopeProcess& operator=(const ScopeProcess&) = delete;

  const std::string& url() const { return url_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string url_;
  std::unique_ptr<support::Child> process_;
};

}  // namespace chainrun
