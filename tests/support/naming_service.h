#pragma once

#include <memory>
#include <string>

#include "child_process.h"

namespace testing_support {

// An omniNames on a free loopback port with a private data directory, or the
// one named by SCA_TEST_NAMING (corbaloc::HOST:PORT/NameService) when set.
class NamingService {
 public:
  // Uses SCA_TEST_NAMING when set, unless a private instance is asked for
  // (tests that kill and restart their naming service).
  explicit NamingService(bool private_instance = false);
  ~NamingService();

  // corbaloc::127.0.0.1:PORT/NameService
  const std::string& corbaloc() const { return corbaloc_; }
  // The environment entry that points a program at this naming service.
  std::pair<std::string, std::string> init_ref() const {
    return {"ORBInitRef", "NameService=" + corbaloc_};
  }

  // Kills omniNames (SIGKILL) and starts it again on the same port and data.
  void restart();
  void kill_now();
  bool owned() const { return owned_; }

 private:
  void start();

  bool owned_ = false;
  int port_ = 0;
  std::string data_dir_;
  std::string corbaloc_;
  std::unique_ptr<ChildProcess> process_;
};

int free_loopback_port();

}  // namespace testing_support
