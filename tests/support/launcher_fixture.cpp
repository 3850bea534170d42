/*
 * Prepares private copies of the waveform and launcher for chainrun tests, and runs or imitates a
 * chain against the shared naming service. Waveform's suffix ties it together: it goes into the
 * usage names written to the assembly, the names that start_by_hand() binds, and the checks in
 * expect_nothing_left(). A test can edit the copied profiles without touching the source tree.
 */
#include "tests/support/launcher_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

#include "profiles/domain_profiles.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Changes the first occurrence only. A missing text throws, so a profile that has changed its
// wording cannot leave a test running on unedited input.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("profile text not found: " + from);
  return text.replace(at, from.size(), to);
}

}  // namespace

Waveform::Waveform() : suffix_(unique_name("w")) {
  // A modifiable array, since mkdtemp writes the chosen name over the X characters.
  char pattern[] = "/tmp/chainrun-test-XXXXXX";
  dir_ = mkdtemp(pattern);
  const fs::path source = CHAIN_SOURCE_DIR;
  for (const char* component : {"bitfeed", "wavemold", "symdump"}) {
    fs::create_directories(dir_ / component);
    for (const char* kind : {".spd.xml", ".scd.xml", ".prf.xml"}) {
      const std::string file = std::string(component) + kind;
      fs::copy_file(source / component / "profile" / file, dir_ / component / file);
    }
  }
  std::string sad = read_file(source / "waveforms" / "bitchain.sad.xml");
  for (const char* component : {"bitfeed", "wavemold", "symdump"}) {
    // The copy drops the profile level of the source tree: ../bitfeed/profile/ becomes bitfeed/,
    // relative to the assembly's new place in dir_.
    sad = replaced(sad, std::string("../") + component + "/profile/", std::string(component) + "/");
    // The closing bracket in the pattern anchors the end of the name. With a suffix of w7,
    // bitfeed1 becomes bitfeed1-w7.
    sad = replaced(sad, std::string("<usagename>") + component + "1<",
                   "<usagename>" + name(component) + "<");
  }
  write_file(sad_path(), sad);
}

Waveform::~Waveform() { fs::remove_all(dir_); }

int Waveform::edit(const fs::path& file, const std::string& from, const std::string& to) {
  const std::string text = replaced(read_file(dir_ / file), from, to);
  write_file(dir_ / file, text);
  const auto at = text.find(to.empty() ? from : to);
  return at == std::string::npos
             ? 0
             : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

std::string Waveform::id(const std::string& component) const {
  // Loads the assembly on each call, so changes made by edit() are seen. The assembly must still
  // hold an instance under name(component).
  return profiles::load_assembly(sad_path()).find_instance(name(component))->id;
}

LauncherCopy::LauncherCopy(const std::map<std::string, std::string>& replaced) {
  namespace fs = std::filesystem;
  // Copied rather than linked, so the launcher's file really lies in this folder even if links are
  // resolved.
  fs::copy_file(program_path("chainrun"), chainrun());
  for (const char* program : {"bitfeed", "wavemold", "symdump", "chainscope"}) {
    // An entry mapping symdump to neverbind creates a link called symdump that leads to neverbind.
    // Keys other than these four programs have no effect.
    const auto stand_in = replaced.find(program);
    fs::create_symlink(program_path(stand_in == replaced.end() ? program : stand_in->second),
                       folder_.path / program);
  }
}

std::unique_ptr<ChildProcess> ChainrunTest::chainrun(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  return std::make_unique<ChildProcess>(program_path("chainrun"), args, extra_env);
}

std::vector<std::string> ChainrunTest::with_naming(std::vector<std::string> args) {
  // Works on its own copy of the arguments and puts the option first: {"x"} becomes {"--naming",
  // corbaloc, "x"}.
  args.insert(args.begin(), {"--naming", naming().corbaloc()});
  return args;
}

bool ChainrunTest::bound(const std::string& name) {
  CORBA::Object_var object = resolve_name(naming().corbaloc(), name);
  return !CORBA::is_nil(object);
}

bool ChainrunTest::bound_to(const std::string& name, CORBA::Object_ptr expected) {
  CORBA::Object_var object = resolve_name(naming().corbaloc(), name);
  // Being bound is not enough here: the name must still lead to the expected object, which tells
  // an untouched binding from a replaced one.
  return !CORBA::is_nil(object) && object->_is_equivalent(expected);
}

ChainrunTest::ChainByHand ChainrunTest::start_by_hand(
    const Waveform& w, const std::vector<std::string>& components,
    const std::map<std::string, std::string>& identifiers) {
  ChainByHand chain;
  for (const auto& component : components) {
    const auto given = identifiers.find(component);
    const std::string id = given != identifiers.end() ? given->second : w.id(component);
    chain.processes[component] = start(component, {id, w.name(component)});
    // Each component is awaited before the next is started, so they bind in the order given. One
    // that does not bind in time records a test failure and leaves a nil reference in the chain.
    chain.resources[component] = wait_for_resource(naming().corbaloc(), w.name(component));
    EXPECT_FALSE(CORBA::is_nil(chain.resources[component])) << component;
  }
  return chain;
}

void ChainrunTest::release_by_hand(ChainByHand& chain) {
  // All components are released before any exit is awaited, so they can shut down side by side.
  // Each wait then has its own limit of 10 s.
  for (auto& [component, resource] : chain.resources) resource->releaseObject();
  for (auto& [component, process] : chain.processes)
    EXPECT_EQ(process->wait_exit(10s), 0) << component;
}

void ChainrunTest::expect_nothing_left(const Waveform& w) {
  for (const char* component : {"bitfeed", "wavemold", "symdump"}) {
    EXPECT_FALSE(bound(w.name(component))) << w.name(component) << " still bound";
  }
  EXPECT_EQ(processes_with(w.suffix()), 0) << "components outlived the launcher";
}

}  // namespace testing_support
