#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/corba_client.h"
#include "tests/support/naming_service.h"

namespace testing_support {

// Path of a built program (build/bin/NAME).
std::string program_path(const std::string& name);

// A usage name no other test of this run uses.
std::string unique_name(const std::string& stem);

// One naming service for the whole test binary, and helpers to launch
// component programs against it and resolve them.
class ComponentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static NamingService& naming() { return *naming_; }

  struct Launched {
    std::unique_ptr<ChildProcess> process;
    CF::Resource_var resource;
    std::string name;
  };

  // Starts program with an identifier and a fresh usage name, waits for its
  // binding and returns it resolved.
  Launched launch(const std::string& program, int debug_level = 0,
                  std::vector<std::pair<std::string, std::string>> extra_env = {});

  std::unique_ptr<ChildProcess> start(
      const std::string& program, const std::vector<std::string>& args, int debug_level = 0,
      std::vector<std::pair<std::string, std::string>> extra_env = {});

  // The three programs launched and connected as the shipped waveform is:
  // feed "dataOut" -> shaper "dataIn" as "feed-shaper", shaper "samplesOut" ->
  // printer "in" as "shaper-printer". Nothing is started.
  struct Chain {
    Launched printer, shaper, feed;
  };
  Chain launch_chain();

  // releaseObject and the exit status that follows.
  std::optional<int> release(Launched& component);

  // Ends a node still running with SIGTERM, so that it removes its binding.
  struct EndNode {
    void operator()(ChildProcess* node) const;
  };
  using NodeProcess = std::unique_ptr<ChildProcess, EndNode>;

  // Starts chainnode bound as name in this naming service and waits for its binding.
  NodeProcess start_node(const std::string& name,
                         std::vector<std::pair<std::string, std::string>> extra_env = {},
                         std::vector<std::string> options = {});

 private:
  static NamingService* naming_;
};

}  // namespace testing_support
