#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace testing_support {

// Hosts as network namespaces on 10.213.N.0/24, each joined by a veth link
// to a bridge in a namespace of its own; every namespace is removed at
// destruction. Needs root.
class TestNetwork {
 public:
  explicit TestNetwork(const std::vector<std::string>& hosts);
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  bool ok() const { return ok_; }
  std::string address(const std::string& host) const { return addresses_.at(host); }
  std::string ns(const std::string& host) const { return prefix_ + "-" + host; }

 private:
  std::string bridge_ns() const { return prefix_ + "-switch"; }
  std::string prefix_, subnet_;
  bool ok_ = false;
  std::vector<std::string> namespaces_;
  std::map<std::string, std::string> addresses_;
};

// Runs program in host's namespace, listening on the host's own address.
std::unique_ptr<ChildProcess> in_host(const TestNetwork& net, const std::string& host,
                                      const std::string& program, std::vector<std::string> args,
                                      std::vector<std::pair<std::string, std::string>> env = {});

}  // namespace testing_support
