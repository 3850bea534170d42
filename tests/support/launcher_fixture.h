#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/component_fixture.h"
#include "tests/support/test_files.h"

namespace testing_support {

// The shipped profiles copied into a private directory, with usage names made
// unique so that runs can share a naming service.
class Waveform {
 public:
  Waveform();
  ~Waveform();
  Waveform(const Waveform&) = delete;
  Waveform& operator=(const Waveform&) = delete;

  std::filesystem::path sad_path() const { return dir_ / "bitchain.sad.xml"; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string name(const std::string& component) const { return component + "1-" + suffix_; }
  // The instantiation id the assembly gives a component.
  std::string id(const std::string& component) const;
  const std::string& suffix() const { return suffix_; }

  // Replaces text in one of the files; returns the line the new text is on.
  int edit(const std::filesystem::path& file, const std::string& from, const std::string& to);

 private:
  std::string suffix_;
  std::filesystem::path dir_;
};

// A copy of chainrun in a folder of its own, beside links to the component
// programs, some of them replaced by another program of the build (a
// component that never binds, say): chainrun starts only the component
// programs it finds beside itself.
class LauncherCopy {
 public:
  // replaced: component program -> the program of the build that stands in for it.
  explicit LauncherCopy(const std::map<std::string, std::string>& replaced);
  std::filesystem::path chainrun() const { return folder_.path / "chainrun"; }
  const std::filesystem::path& folder() const { return folder_.path; }

 private:
  ScratchDirectory folder_;
};

// Runs of the chainrun launcher against the test's naming service.
class ChainrunTest : public ComponentTest {
 protected:
  std::unique_ptr<ChildProcess> chainrun(
      const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& extra_env = {});
  std::vector<std::string> with_naming(std::vector<std::string> args);
  bool bound(const std::string& name);
  bool bound_to(const std::string& name, CORBA::Object_ptr expected);
  // No component of w is bound or running.
  void expect_nothing_left(const Waveform& w);

  // Components started by hand under the waveform's usage names, as someone
  // else's running chain; identifiers as the assembly places them unless given.
  struct ChainByHand {
    std::map<std::string, std::unique_ptr<ChildProcess>> processes;
    std::map<std::string, CF::Resource_var> resources;
  };
  ChainByHand start_by_hand(const Waveform& w, const std::vector<std::string>& components,
                            const std::map<std::string, std::string>& identifiers = {});
  void release_by_hand(ChainByHand& chain);
};

}  // namespace testing_support
