#pragma once

#include <string>

namespace testing_support {

// A loopback port that takes connections (the kernel completes them) and
// never answers: a naming service that hangs.
class Tarpit {
 public:
  Tarpit();
  ~Tarpit();
  Tarpit(const Tarpit&) = delete;
  Tarpit& operator=(const Tarpit&) = delete;

  int port() const { return port_; }
  std::string corbaloc() const {
    return "corbaloc::127.0.0.1:" + std::to_string(port_) + "/NameService";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
