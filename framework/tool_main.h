#pragma once

#include <functional>
#include <string>

namespace scaSupport {
class ORB;
}

namespace sca {

// What a tool's body may ask of its entry.
class ToolEntry {
 public:
  explicit ToolEntry(std::string program) : program_(program), prefix_(std::move(program)) {}

  // The start of every failure line ("chainnode n1"); the program name until set.
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }
  const std::string& prefix() const { return prefix_; }

  // Creates the process's ORB, for the rest of its life.
  scaSupport::ORB& start_orb();

  // Answers --help or --version: the text on standard output, flushed; 0, or
  // 1 with one line when it cannot be written.
  int print(const std::string& text) const;
  int print_version() const;

 private:
  std::string program_;
  std::string prefix_;
};

// The entry of every tool beside the components' host/component_main.h:
// /dev/null on closed standard descriptors, then body, which reads its
// command line (a refusal is a std::invalid_argument), answers --help and
// --version before any ORB exists, starts the ORB and does its work,
// returning the exit status. Every exception that leaves body (a naming
// failure, TRANSIENT with a hint, any other CORBA exception, omniORB's fatal
// error, std::exception) becomes one line "PREFIX: what" on standard error
// and status 1. Standard output is flushed, then the process ends without
// static destructors: the ORB's threads may still be about.
[[noreturn]] void tool_main(const char* program, const std::function<int(ToolEntry&)>& body);

}  // namespace sca
