#pragma once

#include <memory>
#include <string>

#include "child.h"

namespace chainrun {

// omniNames on a free loopback port with a private data directory, both
// removed when this goes away.
class OwnNamingService {
 public:
  OwnNamingService();
  ~OwnNamingService();
  const std::string& corbaloc() const { return corbaloc_; }

 private:
  std::string data_dir_;
  std::string corbaloc_;
  std::unique_ptr<Child> process_;
};

// The naming service at corbaloc answers within limit_ms.
bool naming_answers(const std::string& corbaloc, int limit_ms);

}  // namespace chainrun
