// The node program: what execute refuses, what it starts and ends, its device
// states, and that no program it started outlives it however it ends.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "framework/narrow.h"
#include "framework/node_properties.h"
#include "framework/orb.h"
#include "tests/support/component_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Both strings are copied: string_dup gives the id member memory that it will free, and inserting
// a const char* into an Any copies the text. The arguments may therefore be temporaries, as where
// a case passes std::string(200000, 'p').c_str().
CF::DataType text_property(const char* id, const std::string& value) {
  CF::DataType element;
  element.id = CORBA::string_dup(id);
  element.value <<= value.c_str();
  return element;
}

// The pair of parameters used by each start that is meant to succeed. Cases that need one missing,
// repeated, of another type or beside a third build their list by hand with properties.
CF::Properties start_parameters(const std::string& identifier, const std::string& usage_name) {
  return properties({text_property("COMPONENT_IDENTIFIER", identifier),
                     text_property("NAME_BINDING", usage_name)});
}

// Running, and not a zombie waiting to be reaped.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // A pid that no longer exists has no stat file, so the stream never opens and getline fails:
  // that counts as ended.
  if (!std::getline(stat, text)) return false;
  // The second field is the program's name in parentheses and may itself hold spaces or a ')', so
  // the search runs from the end. In "42 (wavemold) S 1" the last ')' is at index 12 and the state
  // letter two further on, at 14. The size check below keeps a line cut short from being read past
  // its end.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls /proc every 20 ms, because the programs are children of the node and the test cannot
// waitpid for them. The process is looked at before the clock, so even a limit of zero gives one
// look, and a program that ended during the last sleep still counts as in time.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The text must lie within a single line; a match is never pieced together from two neighbouring
// ones.
bool has_line_with(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class NodeTest : public ComponentTest {
 protected:
  // Members are destroyed in reverse order, so the reference to the device is dropped before the
  // handle of the process that serves it.
  struct Node {
    std::string name;
    NodeProcess process;
    CF::ExecutableDevice_var device;
  };

  // Starts a node under a fresh name and looks up its device. If the name does not resolve, device
  // stays nil and nothing fails here, since gtest's ASSERT macros need a function that returns
  // void; each caller must therefore assert that device is not nil before using it.
  Node running_node(std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    Node node;
    node.name = unique_name("node");
    node.process = ComponentTest::start_node(node.name, extra_env);
    CF::Resource_var resource = wait_for_resource(naming().corbaloc(), node.name, 0ms);
    if (!CORBA::is_nil(resource))
      node.device = sca::narrow<CF::ExecutableDevice>(resource, node.name);
    return node;
  }

  // The component's binding, if a program ended without removing it.
  void forget(const std::string& name) {
    // A name that is already gone is fine, so callers may forget a component however it ended.
    // Other exceptions pass through and fail the test.
    try {
      CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
      context->unbind(scaSupport::one_part_name(name.c_str()));
    } catch (const CosNaming::NamingContext::NotFound&) {
    }
  }
};

TEST_F(NodeTest, ExecuteRefusesAnythingButAComponentProgram) {
  struct Case {
    const char* name;
    std::string program;
    CF::Properties options;
    CF::Properties parameters;
    CF::ErrorNumberType error_number;
    const char* complaint;
  };
  // Valid on its own, so the cases that use it can be refused only for their program name or their
  // options.
  const CF::Properties good = start_parameters("DCE:refused", "refused1");
  // Each complaint is a part of the expected message, not the whole. In the line break case
  // "\\x0a" is a backslash followed by x0a: the message must show the break escaped, or the name
  // could add a line of its own to a log. The length cases rest on a bound of 1024: "DCE:" and
  // 200,000 letters make 200,004, and 1025 is the first length refused.
  const std::vector<Case> cases = {
      {"absolute path", "/bin/sh", {}, good, CF::CF_EINVAL, "\"/bin/sh\" is a path"},
      {"path up and back", "../bin/wavemold", {}, good, CF::CF_EINVAL, "is a path"},
      {"path beside", "./wavemold", {}, good, CF::CF_EINVAL, "is a path"},
      {"unknown program", "ls", {}, good, CF::CF_ENOENT, "\"ls\" is not a component program"},
      {"the node itself", "chainnode", {}, good, CF::CF_ENOENT, "is not a component program"},
      {"the launcher", "chainrun", {}, good, CF::CF_ENOENT, "is not a component program"},
      {"no name", "", {}, good, CF::CF_ENOENT, "is not a component program"},
      {"usage name read as an option",
       "wavemold",
       {},
       start_parameters("DCE:x", "-rf"),
       CF::CF_EINVAL,
       "NAME_BINDING \"-rf\" starts with a dash"},
      {"usage name with a line break",
       "wavemold",
       {},
       start_parameters("DCE:x", "a\nSymbol 0: 1"),
       CF::CF_EINVAL,
       "NAME_BINDING \"a\\x0aSymbol 0: 1\" holds a character that is not printable"},
      {"empty usage name",
       "wavemold",
       {},
       start_parameters("DCE:x", ""),
       CF::CF_EINVAL,
       "NAME_BINDING \"\" is empty"},
      {"identifier read as an option",
       "wavemold",
       {},
       start_parameters("--help", "ok1"),
       CF::CF_EINVAL,
       "COMPONENT_IDENTIFIER \"--help\" starts with a dash"},
      {"no usage name",
       "wavemold",
       {},
       properties({text_property("COMPONENT_IDENTIFIER", "DCE:x")}),
       CF::CF_EINVAL,
       "parameter NAME_BINDING is missing"},
      {"usage name given twice",
       "wavemold",
       {},
       properties({text_property("COMPONENT_IDENTIFIER", "DCE:x"),
                   text_property("NAME_BINDING", "a1"), text_property("NAME_BINDING", "b1")}),
       CF::CF_EINVAL,
       "parameter NAME_BINDING is given twice"},
      {"usage name not a string",
       "wavemold",
       {},
       properties(
           {text_property("COMPONENT_IDENTIFIER", "DCE:x"), short_property("NAME_BINDING", 1)}),
       CF::CF_EINVAL,
       "parameter NAME_BINDING must be a string"},
      {"unknown parameter",
       "wavemold",
       {},
       properties({text_property("COMPONENT_IDENTIFIER", "DCE:x"),
                   text_property("NAME_BINDING", "ok1"),
                   text_property("NAMING_CONTEXT_IOR", "IOR:")}),
       CF::CF_EINVAL,
       "unknown parameter \"NAMING_CONTEXT_IOR\""},
      {"options", "wavemold", properties({long_property("STACK_SIZE", 65536)}), good, CF::CF_EINVAL,
       "options are not supported"},
      {"identifier of 200,000 characters",
       "wavemold",
       {},
       start_parameters("DCE:" + std::string(200000, 'x'), "ok1"),
       CF::CF_EINVAL,
       "COMPONENT_IDENTIFIER \"DCE:xxx"},
      {"identifier of 200,000 characters, said by its length",
       "wavemold",
       {},
       start_parameters("DCE:" + std::string(200000, 'x'), "ok1"),
       CF::CF_EINVAL,
       "(200004 characters)\" is 200004 characters long (at most 1024)"},
      {"usage name one beyond the bound",
       "wavemold",
       {},
       start_parameters("DCE:x", std::string(1025, 'n')),
       CF::CF_EINVAL,
       "NAME_BINDING \"nnn"},
      {"unknown parameter of 200,000 characters",
       "wavemold",
       {},
       properties({text_property("COMPONENT_IDENTIFIER", "DCE:x"),
                   text_property("NAME_BINDING", "ok1"),
                   text_property(std::string(200000, 'p').c_str(), "x")}),
       CF::CF_EINVAL,
       "unknown parameter \"ppp"},
  };
  // One node takes all the cases in turn, so a refusal that upset it would show in the cases after
  // it, and the two checks after the loop cover the whole table.
  Node node = running_node();
  ASSERT_FALSE(CORBA::is_nil(node.device));
  for (const auto& c : cases) {
    try {
      node.device->execute(c.program.c_str(), c.options, c.parameters);
      ADD_FAILURE() << c.name << ": execute started it";
    } catch (const CF::ExecutableDevice::ExecuteFail& error) {
      EXPECT_EQ(error.errorNumber, c.error_number) << c.name;
      const std::string message = error.msg.in();
      EXPECT_NE(message.find(c.complaint), std::string::npos) << c.name << ": " << message;
      // The inputs of 200,000 characters would break this bound if a message quoted them in full.
      EXPECT_LT(message.size(), 400u) << c.name << ": outside text is shown shortened";
    }
  }
  // The two checks complement each other: the usage state shows a program still running, while the
  // log would also show one that started and ended before this point.
  EXPECT_EQ(node.device->usageState(), CF::Device::IDLE);
  EXPECT_FALSE(has_line_with(node.process->err_lines(), "started")) << "nothing was started";
}

TEST_F(NodeTest, ExecuteStartsAComponentThatTerminateEnds) {
  Node node = running_node();
  ASSERT_FALSE(CORBA::is_nil(node.device));
  const std::string usage_name = unique_name("shaper");
  const CORBA::Long pid = node.device->execute("wavemold", CF::Properties(),
                                               start_parameters("DCE:node-shaper", usage_name));
  ASSERT_GT(pid, 0);
  // The pid only says that a process was created. The name has to be waited for, as the program
  // binds it itself once it is up.
  CF::Resource_var shaper = wait_for_resource(naming().corbaloc(), usage_name);
  ASSERT_FALSE(CORBA::is_nil(shaper)) << "the started program binds under its usage name";
  CORBA::String_var identifier = shaper->identifier();
  EXPECT_STREQ(identifier.in(), "DCE:node-shaper");
  EXPECT_EQ(node.device->usageState(), CF::Device::ACTIVE);
  EXPECT_TRUE(
      has_line_with(node.process->err_lines(),
                    "started " + usage_name + " (wavemold, pid " + std::to_string(pid) + ")"));

  node.device->terminate(pid);
  // Checked at once, without ends_within: terminate must not return while the program still runs.
  EXPECT_FALSE(process_alive(pid)) << "ended and reaped when terminate returns";
  EXPECT_EQ(node.device->usageState(), CF::Device::IDLE);
  // The first call names a program the node did start but has already ended, the second a process
  // that exists but was never the node's. Both must be refused in the same way, so a stale or
  // foreign pid is not signalled.
  EXPECT_THROW(node.device->terminate(pid), CF::ExecutableDevice::InvalidProcess);
  EXPECT_THROW(node.device->terminate(1), CF::ExecutableDevice::InvalidProcess)
      << "only its own programs";
  // A terminated program may not get to remove its binding, which would then point to a dead
  // object.
  forget(usage_name);
}

TEST_F(NodeTest, ProgramErrorLinesReachTheLogWithTheUsageName) {
  Node node = running_node();
  ASSERT_FALSE(CORBA::is_nil(node.device));
  // The node's own name is held by a live object: the program cannot bind and says so.
  const CORBA::Long pid =
      node.device->execute("bitfeed", CF::Properties(), start_parameters("DCE:clash", node.name));
  // execute itself succeeds here, since the clash shows only when the program tries to bind. The
  // exit line is therefore awaited first, and the log is copied after it, when the earlier
  // complaint can be expected in it.
  ASSERT_TRUE(node.process->wait_for_err_line("exited with status 1"))
      << ::testing::PrintToString(node.process->err_lines());
  const auto log = node.process->err_lines();
  // The usage name given to execute is the node's own name, which is why node.name is the expected
  // prefix of the program's line.
  EXPECT_TRUE(has_line_with(log, node.name + ": bitfeed: cannot run: cannot bind"))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(
      has_line_with(log, node.name + " (pid " + std::to_string(pid) + ") exited with status 1"))
      << "reaped";
  EXPECT_EQ(node.device->usageState(), CF::Device::IDLE);
}

// A caller looping on execute gets --max-programs programs and then a refusal
// that names the limit; a program that ends makes room again. The longest
// identifier a node takes still starts.
TEST_F(NodeTest, ExecuteRefusesMoreThanMaxPrograms) {
  // Started by hand rather than with running_node, which has no way to pass --max-programs.
  const std::string name = unique_name("node");
  ChildProcess process(program_path("chainnode"),
                       {"--naming", naming().corbaloc(), "--max-programs", "2", name});
  CF::Resource_var resource = wait_for_resource(naming().corbaloc(), name);
  ASSERT_FALSE(CORBA::is_nil(resource)) << ::testing::PrintToString(process.err_lines());
  CF::ExecutableDevice_var device = sca::narrow<CF::ExecutableDevice>(resource, name);
  std::vector<std::string> usage_names;
  std::vector<CORBA::Long> pids;
  for (int i = 0; i < 2; ++i) {
    usage_names.push_back(unique_name("shaper"));
    // "DCE:" and 1020 letters make exactly 1024 characters, the longest identifier accepted. The
    // letter is 'a' in the first round and 'b' in the second, so the two differ.
    const std::string identifier = "DCE:" + std::string(1024 - 4, 'a' + i);
    pids.push_back(device->execute("wavemold", CF::Properties(),
                                   start_parameters(identifier, usage_names.back())));
    // Waiting for each binding proves that the program came up with its long identifier, so two
    // are running when the third is asked for. The _var releases the reference that the wait
    // returned.
    ASSERT_FALSE(CORBA::is_nil(
        CF::Resource_var(wait_for_resource(naming().corbaloc(), usage_names.back()))))
        << ::testing::PrintToString(process.err_lines());
  }
  usage_names.push_back(unique_name("third"));
  // Used for the refused call and again for the one that succeeds, so the only difference between
  // them is the number of programs running.
  const CF::Properties third = start_parameters("DCE:third", usage_names.back());
  try {
    device->execute("wavemold", CF::Properties(), third);
    ADD_FAILURE() << "a third program started beside two with --max-programs 2";
  } catch (const CF::ExecutableDevice::ExecuteFail& error) {
    EXPECT_EQ(error.errorNumber, CF::CF_EAGAIN);
    EXPECT_NE(std::string(error.msg.in()).find("already runs 2 programs, its limit "
                                               "(chainnode --max-programs 2)"),
              std::string::npos)
        << error.msg.in();
  }
  // No wait is needed before the next execute: the place must be free by the time terminate
  // returns.
  device->terminate(pids[0]);
  const CORBA::Long again = device->execute("wavemold", CF::Properties(), third);
  EXPECT_GT(again, 0) << "room again once one has ended";
  device->releaseObject();
  EXPECT_EQ(process.wait_exit(15s), 0) << ::testing::PrintToString(process.err_lines());
  // Covers all three usage names, including that of the program ended above; the other two end
  // with the node.
  for (const auto& usage_name : usage_names) forget(usage_name);
}

// What a deployer places by: the node's read-only properties, read afresh.
TEST_F(NodeTest, QueryTellsWhatTheNodeOffersAndConfigureRefusesIt) {
  namespace np = sca::node_properties;
  const std::string name = unique_name("node");
  ChildProcess process(program_path("chainnode"),
                       {"--naming", naming().corbaloc(), "--max-programs", "3", name});
  CF::Resource_var node = wait_for_resource(naming().corbaloc(), name);
  ASSERT_FALSE(CORBA::is_nil(node)) << ::testing::PrintToString(process.err_lines());
  const auto before = np::query_facts(node);
  ASSERT_TRUE(before.has_value());
#if defined(__x86_64__)
  EXPECT_EQ(before->processor, "x86_64");
#elif defined(__i386__)
  EXPECT_EQ(before->processor, "x86") << "a 32-bit build says x86 whatever the kernel";
#endif
  EXPECT_EQ(before->os, "Linux");
  EXPECT_GE(before->cores, 1u);
  EXPECT_GE(before->load_average, 0.0);
  EXPECT_GT(before->free_memory, 1u << 20);
  EXPECT_EQ(before->programs_running, 0u);
  EXPECT_EQ(before->max_programs, 3u);

  CF::Properties all;  // an empty query answers every property
  node->query(all);
  std::vector<std::string> ids;
  for (CORBA::ULong i = 0; i < all.length(); ++i) ids.push_back(all[i].id.in());
  // Comparing whole vectors checks the order as well: the ids must come as kAll lists them, with
  // none missing and none added.
  EXPECT_EQ(ids, std::vector<std::string>(std::begin(np::kAll), std::end(np::kAll)));

  CF::ExecutableDevice_var device = sca::narrow<CF::ExecutableDevice>(node, name);
  const std::string usage_name = unique_name("shaper");
  device->execute("wavemold", CF::Properties(), start_parameters("DCE:offer", usage_name));
  // Asked right after execute, without waiting for the binding: a program counts as running from
  // the moment execute returns.
  EXPECT_EQ(np::query_facts(node)->programs_running, 1u);

  for (const char* id : {np::kMaxPrograms, np::kProcessor}) {
    CF::DataType element;
    element.id = CORBA::string_dup(id);
    // 64 lies within the 1 to 4096 that the command line takes for --max-programs, so for that
    // property the refusal cannot be blamed on the value.
    element.value <<= static_cast<CORBA::ULong>(64);
    try {
      node->configure(properties({element}));
      ADD_FAILURE() << id << " was configured";
    } catch (const CF::PropertySet::InvalidConfiguration& error) {
      EXPECT_NE(std::string(error.msg.in()).find(std::string(id) + " is read-only"),
                std::string::npos)
          << error.msg.in();
    }
  }
  // Still 3 and not 64: the refused configure changed nothing.
  EXPECT_EQ(np::query_facts(node)->max_programs, 3u);
  CF::Properties unknown;
  unknown.length(1);
  unknown[0].id = CORBA::string_dup("node::colour");
  EXPECT_THROW(node->query(unknown), CF::UnknownProperties);
  // The shaper is still running, so this release also has the node exit with status 0 while it has
  // a program to end.
  device->releaseObject();
  EXPECT_EQ(process.wait_exit(15s), 0) << ::testing::PrintToString(process.err_lines());
  forget(usage_name);
}

TEST_F(NodeTest, DeviceStatesAndCapacities) {
  Node node = running_node();
  ASSERT_FALSE(CORBA::is_nil(node.device));
  CORBA::String_var label = node.device->label();
  EXPECT_EQ(std::string(label.in()), node.name);
  CORBA::String_var identifier = node.device->identifier();
  // rfind with position 0 can match only at the start, which makes this a prefix test; what
  // follows the "@" is left open.
  EXPECT_EQ(std::string(identifier.in()).rfind("chainnode:" + node.name + "@", 0), 0u)
      << identifier.in();
  CORBA::String_var profile = node.device->softwareProfile();
  EXPECT_STREQ(profile.in(), "");
  EXPECT_EQ(node.device->operationalState(), CF::Device::ENABLED);
  EXPECT_EQ(node.device->usageState(), CF::Device::IDLE);
  EXPECT_EQ(node.device->adminState(), CF::Device::UNLOCKED);

  // An empty request asks for nothing and is granted, while a named capacity is refused both when
  // allocated and when given back.
  EXPECT_TRUE(node.device->allocateCapacity(CF::Properties()));
  EXPECT_NO_THROW(node.device->deallocateCapacity(CF::Properties()));
  const CF::Properties unknown = properties({long_property("memory", 1024)});
  EXPECT_THROW(node.device->allocateCapacity(unknown), CF::Device::InvalidCapacity);
  EXPECT_THROW(node.device->deallocateCapacity(unknown), CF::Device::InvalidCapacity);

  node.device->adminState(CF::Device::LOCKED);
  EXPECT_EQ(node.device->adminState(), CF::Device::LOCKED);
  const CF::Properties parameters = start_parameters("DCE:locked", unique_name("locked"));
  // The request is one an unlocked node would accept, so InvalidState can come only from the lock.
  // The empty allocation below succeeded before the lock and is refused now for the same reason.
  EXPECT_THROW(node.device->execute("wavemold", CF::Properties(), parameters),
               CF::Device::InvalidState);
  EXPECT_THROW(node.device->allocateCapacity(CF::Properties()), CF::Device::InvalidState);
  // The call raises nothing and has no effect: the state read back is still the LOCKED set before.
  node.device->adminState(CF::Device::SHUTTING_DOWN);
  EXPECT_EQ(node.device->adminState(), CF::Device::LOCKED) << "only the node itself shuts down";
  node.device->adminState(CF::Device::UNLOCKED);
  // A name that is no program tells the two refusals apart without starting anything: ExecuteFail
  // instead of InvalidState means the lock is gone.
  EXPECT_THROW(node.device->execute("nope", CF::Properties(), parameters),
               CF::ExecutableDevice::ExecuteFail)
      << "unlocked again: the request itself is checked";
}

// omniORB ends a request thread that has been idle for a while; a program the
// node started must not go with the thread that ran execute.
TEST_F(NodeTest, ProgramsOutliveTheRequestThreadThatStartedThem) {
  // Policy 0 makes omniORB serve calls from a thread pool instead of one thread per connection,
  // and the timeout lets an idle pool thread end after 1 second.
  Node node = running_node({{"ORBthreadPerConnectionPolicy", "0"}, {"ORBidleThreadTimeout", "1"}});
  ASSERT_FALSE(CORBA::is_nil(node.device));
  const std::string usage_name = unique_name("printer");
  const CORBA::Long pid =
      node.device->execute("symdump", CF::Properties(), start_parameters("DCE:p", usage_name));
  CF::Resource_var printer = wait_for_resource(naming().corbaloc(), usage_name);
  ASSERT_FALSE(CORBA::is_nil(printer));
  // Three seconds without a call from this test outlast the 1 second timeout, so the thread that
  // ran execute should be gone. On Linux a parent-death signal set with prctl comes when the
  // creating thread ends, even if its process lives on; a program lost that way would show here.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(process_alive(pid)) << ::testing::PrintToString(node.process->err_lines());
  // Ended through its own object and not with terminate, which shows that it still answers calls
  // as well as having a live process.
  printer->releaseObject();
  EXPECT_TRUE(ends_within(pid, 10s));
}

TEST_F(NodeTest, NoProgramOutlivesItsNode) {
  enum class Ending { kRelease, kSigterm, kSigkill };
  struct Case {
    const char* name;
    Ending ending;
    int exit_status;
  };
  // On SIGTERM the node must shut down by itself and exit with 0. SIGKILL cannot be caught, so no
  // code of the node runs, and the death is reported as 128 + 9 = 137.
  const std::vector<Case> cases = {{"releaseObject", Ending::kRelease, 0},
                                   {"SIGTERM", Ending::kSigterm, 0},
                                   {"SIGKILL", Ending::kSigkill, 128 + SIGKILL}};
  for (const auto& c : cases) {
    // A fresh node for each case, since each case ends the one it has.
    Node node = running_node();
    ASSERT_FALSE(CORBA::is_nil(node.device)) << c.name;
    std::vector<std::pair<CORBA::Long, std::string>> started;
    for (const char* program : {"wavemold", "symdump"}) {
      const std::string usage_name = unique_name(program);
      started.emplace_back(
          node.device->execute(program, CF::Properties(), start_parameters("DCE:x", usage_name)),
          usage_name);
      // Both programs must be bound before the node is ended. One still starting up could bind its
      // name after forget had run and leave it behind.
      ASSERT_FALSE(
          CORBA::is_nil(CF::Resource_var(wait_for_resource(naming().corbaloc(), usage_name))))
          << c.name;
    }
    if (c.ending == Ending::kRelease) node.device->releaseObject();
    if (c.ending == Ending::kSigterm) node.process->kill_now(SIGTERM);
    if (c.ending == Ending::kSigkill) node.process->kill_now(SIGKILL);
    EXPECT_EQ(node.process->wait_exit(15s), c.exit_status)
        << c.name << ": " << ::testing::PrintToString(node.process->err_lines());
    // The 5 seconds start once the node's exit has been seen. A program waiting to be reaped
    // counts as ended, which matters after SIGKILL, when the node is no longer there to collect
    // it.
    for (const auto& [pid, usage_name] : started) {
      EXPECT_TRUE(ends_within(pid, 5s)) << c.name << ": " << usage_name << " outlived its node";
      forget(usage_name);
    }
    CORBA::Object_var node_binding = resolve_name(naming().corbaloc(), node.name);
    // Both sides are true for releaseObject and SIGTERM, where the name must be gone, and both
    // false for SIGKILL, where the killed node could not unbind it and the name must still
    // resolve.
    EXPECT_EQ(CORBA::is_nil(node_binding), c.ending != Ending::kSigkill)
        << c.name << ": an orderly end removes the node's binding";
    forget(node.name);
  }
}

// A plain TEST without the fixture: these command lines are to be refused before a naming service
// is needed.
TEST(NodeProgram, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* complaint;
  };
  // 0 and 4097 are the nearest values outside 1 to 4096, and between them they try both spellings,
  // with the value as a separate argument and after "=".
  const std::vector<Case> cases = {
      {{}, "no node name given"},
      {{"-n1"}, "unknown option -n1"},
      {{"n1", "n2"}, "more than one node name"},
      {{"--naming", "localhost:2809", "n1"}, "expected corbaloc::HOST:PORT/NameService"},
      {{"--naming"}, "--naming needs a value"},
      {{"--max-programs", "0", "n1"}, "--max-programs 0: expected a whole number from 1 to 4096"},
      {{"--max-programs=4097", "n1"}, "--max-programs 4097: expected a whole number"},
      {{std::string(1025, 'n')}, "is 1025 characters long"},
  };
  for (const auto& c : cases) {
    ChildProcess node(program_path("chainnode"), c.args);
    EXPECT_EQ(node.wait_exit(10s), 1) << c.complaint;
    // Exactly one line is wanted, and this has to be an ASSERT because the next line reads element
    // 0, which an empty log would not have.
    ASSERT_EQ(node.err_lines().size(), 1u) << c.complaint;
    EXPECT_NE(node.err_lines()[0].find(c.complaint), std::string::npos) << node.err_lines()[0];
  }
  // The command line is valid here; the fault is in omniORB's endpoint setting, passed through the
  // environment. The complaint may stand among other lines, so the whole log is searched.
  ChildProcess endpoint(program_path("chainnode"), {"n1"}, {{"ORBendPoint", "giop:unix:/tmp/x"}});
  EXPECT_EQ(endpoint.wait_exit(10s), 1);
  EXPECT_TRUE(has_line_with(endpoint.err_lines(), "a node needs giop:tcp:HOST:PORT"));
}

}  // namespace
