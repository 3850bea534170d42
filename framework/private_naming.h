#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/child.h"

namespace sca {

// The stem of the private naming service's data directory (support/paths.h).
inline constexpr const char* kPrivateNamingStem = "chain-naming";

// omniNames on a free loopback port with a private data directory, both gone
// when this goes away. Needs the process's ORB (scaSupport::ORB) to exist.
class PrivateNamingService {
 public:
  // Throws std::runtime_error saying why when omniNames cannot be found, its
  // data directory cannot be made or written (a full or read-only temporary
  // folder), or it ends or stays silent instead of answering.
  PrivateNamingService();
  ~PrivateNamingService();
  PrivateNamingService(const PrivateNamingService&) = delete;
  PrivateNamingService& operator=(const PrivateNamingService&) = delete;

  // corbaloc::127.0.0.1:PORT/NameService
  const std::string& corbaloc() const { return corbaloc_; }

  // Kills omniNames at once (SIGKILL), as a crash would.
  void kill_now();
  // Kills omniNames and starts it again on the same port and data.
  void restart();

 private:
  void start_process();
  void start_and_wait();

  // What omniNames wrote, shared with the reader threads of its process.
  struct Output {
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  std::filesystem::path data_dir_;
  std::shared_ptr<Output> output_;
  int port_ = 0;
  std::string corbaloc_;
  std::unique_ptr<support::Child> process_;
};

// A naming context answers at corbaloc within limit, asked with a short
// backoff so that a service that has just started is seen at once.
bool naming_answers(const std::string& corbaloc, std::chrono::milliseconds limit);

}  // namespace sca
