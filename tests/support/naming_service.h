#pragma once

#include <memory>
#include <string>
#include <utility>

#include "framework/private_naming.h"

namespace testing_support {

// The naming service of a test binary: the one named by SCA_TEST_NAMING
// (corbaloc::HOST:PORT/NameService) when set, else a private omniNames.
class NamingService {
 public:
  // Uses SCA_TEST_NAMING when set, unless a private instance is asked for
  // (tests that kill and restart their naming service).
  explicit NamingService(bool private_instance = false);

  const std::string& corbaloc() const { return corbaloc_; }
  // The environment entry that points a program at this naming service.
  std::pair<std::string, std::string> init_ref() const {
    return {"ORBInitRef", "NameService=" + corbaloc_};
  }

  // Kills omniNames (SIGKILL) and starts it again on the same port and data.
  void restart();
  void kill_now();
  bool owned() const { return private_ != nullptr; }

 private:
  std::unique_ptr<sca::PrivateNamingService> private_;
  std::string corbaloc_;
};

}  // namespace testing_support
