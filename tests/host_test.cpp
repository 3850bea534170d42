// The component host through real CORBA: a probe component with no ports and
// two properties is launched, driven and released as a deployer would.
#include <signal.h>

#include <algorithm>

#include "framework/orb.h"
#include "support/loopback.h"
#include "tests/support/component_fixture.h"

namespace {

using namespace testing_support;

// These tests run the hostprobe program as a child process and judge it from outside: by its entry
// in the naming service, its CORBA replies, its output lines and its exit status. ComponentTest
// supplies the naming service and the launch and release helpers; launch yields the process, its
// resource reference and its usage name together, and release ends the component and returns its
// exit status. Tests that need a wrong argument list, an odd environment or a chosen name start
// the program themselves and call releaseObject directly. Output is compared after the process has
// ended, when no more lines can come, except for the first line of the binding test.
const char* const kGain = "DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c0001";  // any short, starts at 1
const char* const kTaps = "DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c0002";  // 0..64, starts at 4

class HostTest : public ComponentTest {
 protected:
  // Looks the name up afresh at each call, so it tells the state of the binding at that moment. A
  // nil reference counts as not bound.
  bool bound(const std::string& name) {
    CORBA::Object_var object = resolve_name(naming().corbaloc(), name);
    return !CORBA::is_nil(object);
  }
  // The nil check must come first, as the comparison is a call on the reference. _is_equivalent
  // compares references on this side without asking the object, so it also works while the
  // holder's process is stopped by SIGSTOP.
  bool bound_to(const std::string& name, CORBA::Object_ptr expected) {
    CORBA::Object_var object = resolve_name(naming().corbaloc(), name);
    return !CORBA::is_nil(object) && object->_is_equivalent(expected);
  }
  // Asks the object itself, which a lookup alone does not: a name can still lead to a process that
  // is gone. The CORBA exception from such a reference becomes false, so a caller can simply try
  // again.
  static bool answers_as(CF::Resource_ptr resource, const char* identifier) {
    if (CORBA::is_nil(resource)) return false;
    try {
      CORBA::String_var id = resource->identifier();
      return std::string(id.in()) == identifier;
    } catch (const CORBA::Exception&) {
      return false;
    }
  }
};

// Compares whole lines, so a trace line with other text before or after it does not count as
// found.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(HostTest, WrongArgumentCountPrintsUsageAndExits255) {
  // None, one and three arguments lie on both sides of the two that the host takes.
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"only-id"}, {"id", "name", "extra"}};
  for (const auto& args : argument_lists) {
    auto process = start("hostprobe", args);
    EXPECT_EQ(process->wait_exit(10s), 255) << args.size() << " arguments";
    // The whole output is compared, so the usage line, with the space at its end, must be the one
    // thing printed.
    EXPECT_EQ(process->out_lines(),
              std::vector<std::string>{program_path("hostprobe") + " <id> <usage name> "})
        << args.size() << " arguments";
  }
  // "name" is the usage name in the three-argument list. A host that ignored the extra argument
  // would be found bound under it.
  CORBA::Object_var bound = resolve_name(naming().corbaloc(), "name");
  EXPECT_TRUE(CORBA::is_nil(bound)) << "nothing is bound after a usage error";
}

TEST_F(HostTest, BindsVerbatimAnnouncesFirstAndUnbindsBeforeExit) {
  // In the naming service's text form a dot parts id from kind and a slash parts one name
  // component from the next. With both inside, the lookup succeeds only if host and test treat the
  // name as a single plain id.
  const std::string name = unique_name("probe.v1/rx");
  auto process = start("hostprobe", {"DCE:probe-id", name}, 3);
  CF::Resource_var resource = wait_for_resource(naming().corbaloc(), name);
  ASSERT_FALSE(CORBA::is_nil(resource)) << "bound under the usage name verbatim";
  CORBA::String_var identifier = resource->identifier();
  EXPECT_STREQ(identifier.in(), "DCE:probe-id");

  // Lines reach the test some time after they are printed, so they are waited for before front()
  // reads the list. That the identifier line is at the front shows it came before the other
  // output.
  ASSERT_TRUE(process->wait_for_out_lines(2));
  EXPECT_EQ(process->out_lines().front(), "Identifier - DCE:probe-id  Label - " + name);

  // The name is looked up after the exit, so the component must have removed its binding by then.
  resource->releaseObject();
  EXPECT_EQ(process->wait_exit(10s), 0);
  CORBA::Object_var after = resolve_name(naming().corbaloc(), name);
  EXPECT_TRUE(CORBA::is_nil(after)) << "the binding is removed";
}

TEST_F(HostTest, ManyQuickReleasesAllExitCleanly) {
  // The release follows the launch at once, so the teardown meets a component that has hardly
  // finished starting. Repeating it gives a failure that depends on timing more chances to show.
  for (int run = 0; run < 12; ++run) {
    Launched probe = launch("hostprobe");
    ASSERT_FALSE(CORBA::is_nil(probe.resource));
    EXPECT_EQ(release(probe), 0) << "run " << run << ": "
                                 << ::testing::PrintToString(probe.process->err_lines());
    EXPECT_TRUE(probe.process->err_lines().empty());
  }
}

TEST_F(HostTest, TraceLinesFollowTheDebugLevel) {
  struct Operation {
    std::function<void(CF::Resource_ptr)> call;
    std::string line;
  };
  // Each entry pairs a call with the trace line it must leave. They run in this order on one
  // component, before its release.
  const std::vector<Operation> operations = {
      {[](CF::Resource_ptr r) { r->initialize(); }, "hostprobe: initialize() invoked"},
      {[](CF::Resource_ptr r) { r->start(); }, "hostprobe: start() invoked"},
      {[](CF::Resource_ptr r) { r->stop(); }, "hostprobe: stop() invoked"},
      {[](CF::Resource_ptr r) { r->configure(CF::Properties()); },
       "hostprobe: configure() invoked"},
      {[](CF::Resource_ptr r) {
         // The probe has no ports, so the call must raise UnknownPort, and yet its trace line,
         // with the port name asked for, is expected.
         EXPECT_THROW(CORBA::Object_var p = r->getPort("dataIn"), CF::PortSupplier::UnknownPort);
       },
       "hostprobe: getPort() invoked with dataIn"},
  };
  // Levels 2 and 3 lie on both sides of the threshold: the same calls must leave no trace lines at
  // 2 and all the listed ones at 3.
  for (const int level : {2, 3}) {
    Launched probe = launch("hostprobe", level);
    for (const auto& operation : operations) operation.call(probe.resource);
    ASSERT_EQ(release(probe), 0);
    const auto lines = probe.process->out_lines();
    for (const auto& operation : operations) {
      EXPECT_EQ(contains(lines, operation.line), level == 3)
          << "level " << level << ": " << operation.line;
    }
    EXPECT_EQ(contains(lines, "hostprobe: releaseObject() invoked"), level == 3);
    // Counted, not just looked for: one start and stop must give exactly one such line at level 3,
    // and none at level 2.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hostprobe: ProcessData() invoked"),
              level == 3 ? 1 : 0);
    EXPECT_TRUE(contains(lines, "props length : 0")) << "listing lines at every level";
  }
}

TEST_F(HostTest, AnInvalidDebugLevelIsOneWarningLine) {
  struct Case {
    const char* level;
    bool warned;
    bool traced;
  };
  // "3x" shows that leading digits are not enough, and 99999999999 is a whole number too large for
  // a 32-bit int. An empty value is no mistake: it gives neither a warning nor trace lines.
  const std::vector<Case> cases = {
      {"abc", true, false}, {"3x", true, false}, {"99999999999", true, false},
      {"3", false, true},   {"", false, false},
  };
  for (const auto& c : cases) {
    const std::string name = unique_name("probe");
    // The process is built directly because the level has to be passed as raw text, where the
    // tests that use launch pass a number.
    ChildProcess probe(program_path("hostprobe"), {"DCE:" + name, name},
                       {naming().init_ref(), {"SCA_DEBUG_LEVEL", c.level}});
    CF::Resource_var resource = wait_for_resource(naming().corbaloc(), name);
    ASSERT_FALSE(CORBA::is_nil(resource)) << c.level;
    resource->releaseObject();
    EXPECT_EQ(probe.wait_exit(10s), 0) << c.level;
    const std::vector<std::string> warning = {
        std::string("hostprobe: warning: SCA_DEBUG_LEVEL \"") + c.level +
        "\" is not a whole number; using 0 (no trace lines)"};
    EXPECT_EQ(probe.err_lines(), c.warned ? warning : std::vector<std::string>{}) << c.level;
    EXPECT_EQ(contains(probe.out_lines(), "hostprobe: releaseObject() invoked"), c.traced)
        << c.level;
  }
}

// Makes a property whose value is a string, for ids that hold a short. The id takes ownership of
// the duplicated string, and the Any copies the text.
CF::DataType text_property(const char* id, const char* text) {
  CF::DataType element;
  element.id = CORBA::string_dup(id);
  element.value <<= text;
  return element;
}

TEST_F(HostTest, ConfigureMatchesWholeIdsAndQueryReadsBack) {
  Launched probe = launch("hostprobe");
  std::string prefix = kGain;
  prefix.pop_back();
  std::string upper = kGain;
  // The id holds hexadecimal letters, so upper case changes it: 0d7e5a38 becomes 0D7E5A38. The
  // lower-case variant below differs in its first letter alone.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string lower = kGain;
  lower[0] = 'd';

  // kInvalid stands for a configure that could apply nothing, kPartial for one that applied some
  // values and refused others.
  enum class Raised { kNothing, kInvalid, kPartial };
  struct Case {
    const char* name;
    CF::Properties props;
    CORBA::Short gain, taps;
    Raised raised;
  };
  // gain and taps are the values expected after the call, starting from 1 and 4. A string for gain
  // beside 8 for taps gives 1 and 8 with a partial error: the good value is kept. An unknown id is
  // passed over in silence, while a known id with 65, above the range of taps, is refused and
  // leaves 4.
  const std::vector<Case> cases = {
      {"unknown id", properties({short_property("DCE:unknown", 9)}), 1, 4, Raised::kNothing},
      {"prefix of an id", properties({short_property(prefix.c_str(), 9)}), 1, 4, Raised::kNothing},
      {"id in upper case", properties({short_property(upper.c_str(), 9)}), 1, 4, Raised::kNothing},
      {"id with one letter in lower case", properties({short_property(lower.c_str(), 9)}), 1, 4,
       Raised::kNothing},
      {"both ids", properties({short_property(kGain, -7), short_property(kTaps, 64)}), -7, 64,
       Raised::kNothing},
      {"repeated id, the last wins",
       properties({short_property(kGain, 5), short_property(kGain, 6)}), 6, 4, Raised::kNothing},
      {"a long in range", properties({long_property(kGain, 9)}), 9, 4, Raised::kNothing},
      {"a long out of range", properties({long_property(kTaps, 65)}), 1, 4, Raised::kInvalid},
      {"a string alone", properties({text_property(kGain, "9")}), 1, 4, Raised::kInvalid},
      {"a string beside a good value",
       properties({text_property(kGain, "9"), short_property(kTaps, 8)}), 1, 8, Raised::kPartial},
      {"out of range", properties({short_property(kTaps, 65)}), 1, 4, Raised::kInvalid},
      {"empty list", CF::Properties(), 1, 4, Raised::kNothing},
  };
  for (const auto& c : cases) {
    // Both properties go back to 1 and 4 before each case, so no case depends on the one before
    // it.
    probe.resource->configure(properties({short_property(kGain, 1), short_property(kTaps, 4)}));
    Raised raised = Raised::kNothing;
    try {
      probe.resource->configure(c.props);
    } catch (const CF::PropertySet::InvalidConfiguration& error) {
      raised = Raised::kInvalid;
      // The refused lists in the table hold one property each, so the exception must name exactly
      // that one.
      EXPECT_EQ(error.invalidProperties.length(), c.props.length() > 1 ? 1u : c.props.length())
          << c.name;
    } catch (const CF::PropertySet::PartialConfiguration& error) {
      raised = Raised::kPartial;
      EXPECT_EQ(error.invalidProperties.length(), 1u) << c.name;
    }
    EXPECT_EQ(raised, c.raised) << c.name;
    // An empty list asks query for everything, and the probe answers with its two properties.
    CF::Properties all;
    probe.resource->query(all);
    EXPECT_EQ(all.length(), 2u) << c.name;
    EXPECT_EQ(short_value(all, kGain), c.gain) << c.name;
    EXPECT_EQ(short_value(all, kTaps), c.taps) << c.name;
  }

  // The 0 is a placeholder that query overwrites. The 4 expected is from the last reset in the
  // loop, since the empty list after it changed nothing.
  CF::Properties one = properties({short_property(kTaps, 0)});
  probe.resource->query(one);
  EXPECT_EQ(short_value(one, kTaps), 4);
  // One id is known and one is not; the exception must list the unknown one alone.
  CF::Properties unknown = properties({short_property(kTaps, 0), short_property("DCE:nope", 0)});
  try {
    probe.resource->query(unknown);
    ADD_FAILURE() << "query with an unknown id";
  } catch (const CF::UnknownProperties& error) {
    ASSERT_EQ(error.invalidProperties.length(), 1u);
    EXPECT_STREQ(error.invalidProperties[0].id.in(), "DCE:nope");
  }

  CF::Properties test_values;
  EXPECT_THROW(probe.resource->runTest(1, test_values), CF::TestableObject::UnknownTest);
  EXPECT_EQ(release(probe), 0);
}

TEST_F(HostTest, UnreachableNamingServiceIsOneClearLineAndStatus1) {
  // The port was free a moment ago, so nothing listens there and the connection is refused, which
  // the ORB reports as TRANSIENT.
  const std::string dead =
      "corbaloc::127.0.0.1:" + std::to_string(support::free_loopback_port()) + "/NameService";
  ChildProcess process(program_path("hostprobe"), {"DCE:x", unique_name("orphan")},
                       {{"ORBInitRef", "NameService=" + dead}, {"SCA_DEBUG_LEVEL", "0"}});
  EXPECT_EQ(process.wait_exit(20s), 1);
  const auto errors = process.err_lines();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find("cannot bind"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(dead), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("TRANSIENT"), std::string::npos) << errors[0];
}

// The name's holder is left running, stopped, or killed; then a newcomer asks
// for the same name. Only a holder that is provably gone loses it.
TEST_F(HostTest, UsageNameIsTakenOverOnlyFromAHolderThatIsGone) {
  struct Case {
    const char* name;
    int signal_to_holder;  // 0: none
    const char* refusal;   // the newcomer's line; nullptr: the newcomer takes the name
  };
  const std::vector<Case> cases = {
      {"live holder", 0, "held by a live object"},
      {"stopped holder", SIGSTOP, "held by an object that does not answer"},
      {"crashed holder", SIGKILL, nullptr},
  };
  for (const auto& c : cases) {
    Launched holder = launch("hostprobe");
    // A stopped process keeps its sockets open but does not answer, while a killed one loses them.
    // That is how the newcomer can tell silence from absence.
    if (c.signal_to_holder != 0) holder.process->kill_now(c.signal_to_holder);
    // The newcomer must not start before the holder is really gone, or it could still meet a live
    // object. The expected status is 128 + 9 = 137.
    if (c.signal_to_holder == SIGKILL) {
      ASSERT_EQ(holder.process->wait_exit(10s), 128 + SIGKILL) << c.name;
    }
    const auto began = std::chrono::steady_clock::now();
    auto newcomer = start("hostprobe", {"DCE:newcomer", holder.name});
    if (c.refusal != nullptr) {
      EXPECT_EQ(newcomer->wait_exit(20s), 1) << c.name;
      // The 20 s above merely keep the test from hanging; the bound that is asserted is 10 s, also
      // for the stopped holder, which never replies.
      EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << c.name << ": a bounded wait";
      const auto errors = newcomer->err_lines();
      ASSERT_EQ(errors.size(), 1u) << c.name << ": " << ::testing::PrintToString(errors);
      for (const std::string& part : {holder.name, naming().corbaloc(), std::string(c.refusal)})
        EXPECT_NE(errors[0].find(part), std::string::npos) << c.name << ": " << errors[0];
      EXPECT_TRUE(bound_to(holder.name, holder.resource)) << c.name << ": the holder keeps it";
      // The holder has to run again before the release, which is a call that it must answer.
      if (c.signal_to_holder == SIGSTOP) holder.process->kill_now(SIGCONT);
      EXPECT_EQ(release(holder), 0) << c.name;
      EXPECT_TRUE(holder.process->err_lines().empty())
          << c.name << ": " << ::testing::PrintToString(holder.process->err_lines());
    } else {
      CF::Resource_var heir;
      // Until the newcomer has replaced the binding, the name still leads to the dead holder, so
      // the lookup is repeated until the identifier is the newcomer's. The pauses alone add up to
      // 200 x 50 ms = 10 s.
      for (int attempt = 0; attempt < 200 && !answers_as(heir, "DCE:newcomer"); ++attempt) {
        std::this_thread::sleep_for(50ms);
        heir = wait_for_resource(naming().corbaloc(), holder.name);
      }
      ASSERT_TRUE(answers_as(heir, "DCE:newcomer")) << c.name << ": the stale binding is replaced";
      heir->releaseObject();
      EXPECT_EQ(newcomer->wait_exit(10s), 0) << c.name;
      EXPECT_TRUE(newcomer->err_lines().empty())
          << c.name << ": " << ::testing::PrintToString(newcomer->err_lines());
    }
    EXPECT_FALSE(bound(holder.name)) << c.name << ": its owner unbound it at release";
  }
}

// While a component runs, its name is left alone, bound anew to a foreign
// component, or removed by someone else; at release it removes only its own binding.
TEST_F(HostTest, ReleaseRemovesOnlyItsOwnBinding) {
  enum class Meanwhile { kNothing, kReboundToAForeignComponent, kUnbound };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    const char* line;  // on standard error at release; nullptr: none
  };
  const std::vector<Case> cases = {
      {"still its own", Meanwhile::kNothing, nullptr},
      {"rebound to a foreign component", Meanwhile::kReboundToAForeignComponent,
       "now refers to another object; that binding is left alone"},
      {"unbound by someone else", Meanwhile::kUnbound, "was no longer bound"},
  };
  for (const auto& c : cases) {
    Launched component = launch("hostprobe");
    Launched foreign = launch("hostprobe");
    CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
    const CosNaming::Name path = scaSupport::one_part_name(component.name.c_str());
    // rebind replaces the existing entry, where bind would raise AlreadyBound.
    if (c.meanwhile == Meanwhile::kReboundToAForeignComponent)
      context->rebind(path, foreign.resource);
    if (c.meanwhile == Meanwhile::kUnbound) context->unbind(path);

    // A lost or changed binding is reported on standard error but does not spoil the exit status.
    EXPECT_EQ(release(component), 0) << c.name;
    const auto errors = component.process->err_lines();
    if (c.line == nullptr) {
      EXPECT_TRUE(errors.empty()) << c.name << ": " << ::testing::PrintToString(errors);
      EXPECT_FALSE(bound(component.name)) << c.name;
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.name << ": " << ::testing::PrintToString(errors);
      EXPECT_NE(errors[0].find("\"" + component.name + "\""), std::string::npos) << errors[0];
      EXPECT_NE(errors[0].find(c.line), std::string::npos) << c.name << ": " << errors[0];
    }
    if (c.meanwhile == Meanwhile::kReboundToAForeignComponent) {
      EXPECT_TRUE(bound_to(component.name, foreign.resource)) << c.name << ": left alone";
      // The foreign component has a usage name of its own to unbind at release, so this extra
      // entry has to be taken away here.
      context->unbind(path);
    }
    EXPECT_EQ(release(foreign), 0) << c.name;
  }
}

}  // namespace
