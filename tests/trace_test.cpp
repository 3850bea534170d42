// The trace and listing lines of the three programs: every operation at debug
// levels 2 and 3, each program's whole standard output against the texts.
#include <algorithm>

#include "tests/support/component_fixture.h"
#include "tests/support/property_ids.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// What the test must know to predict one program's output, so that the same operations can run
// against all of them.
struct Program {
  const char* name;
  const char* port;  // its one port that getPort is asked for
  bool lists_properties;
  std::vector<std::pair<const char*, CORBA::Short>> settings;  // what configure is given
  int processing_threads;  // "ProcessData() invoked" lines at level 3, with one start
};

// The id given to symdump is none of its own, yet it is expected in the listing: configure lists
// what it is given. wavemold is the one that lists nothing.
const std::vector<Program> kPrograms = {
    {"bitfeed",
     "dataOut",
     true,
     {{kDelay, 500}, {kTypeOfOutput, 0}},
     2},
    {"wavemold",
     "dataIn",
     false,
     {{kInterpolFac, 8}, {kMax, 1000}},
     1},
    {"symdump", "in", true, {{"DCE:not-a-property-of-the-printer", 1}}, 1},
};

// Used both for the configure call and for the expected listing, so that the ids and their order
// in the two agree.
CF::Properties configured(const Program& program) {
  CF::Properties props;
  props.length(static_cast<CORBA::ULong>(program.settings.size()));
  for (CORBA::ULong i = 0; i < props.length(); ++i)
    props[i] = short_property(program.settings[i].first, program.settings[i].second);
  return props;
}

// Pairs a call on the component with what lines_of needs to predict its output; call is run by the
// test, the other members describe the lines.
struct Operation {
  const char* name;
  std::function<void(CF::Resource_ptr, const Program&)> call;
  std::string trace;  // after "NAME: ", at levels above 2
  bool trace_names_the_port;
  // A nullptr here makes an empty function, which lines_of tests as false and takes to mean no
  // listing.
  std::function<CF::Properties(const Program&)> listed;  // configure's argument, else none
};

// Run from top to bottom on one component, and the expected lines are gathered in the same order.
// There is a single start, which the thread counts in kPrograms rely on.
const std::vector<Operation> kOperations = {
    {"initialize", [](CF::Resource_ptr r, const Program&) { r->initialize(); },
     "initialize() invoked", false, nullptr},
    {"configure", [](CF::Resource_ptr r, const Program& p) { r->configure(configured(p)); },
     "configure() invoked", false, configured},
    {"configure, empty", [](CF::Resource_ptr r, const Program&) { r->configure(CF::Properties()); },
     "configure() invoked", false, [](const Program&) { return CF::Properties(); }},
    {"getPort",
     [](CF::Resource_ptr r, const Program& p) { CORBA::Object_var port = r->getPort(p.port); },
     "getPort() invoked with ", true, nullptr},
    {"getPort, unknown name",
     [](CF::Resource_ptr r, const Program&) {
       EXPECT_THROW(CORBA::Object_var port = r->getPort("nowhere"), CF::PortSupplier::UnknownPort);
     },
     "getPort() invoked with nowhere", false, nullptr},
    {"start", [](CF::Resource_ptr r, const Program&) { r->start(); }, "start() invoked", false,
     nullptr},
    {"stop", [](CF::Resource_ptr r, const Program&) { r->stop(); }, "stop() invoked", false,
     nullptr},
};

// The lines one operation writes: its trace above level 2, and configure's
// listing at every level for the programs that list.
Lines lines_of(const Operation& operation, const Program& program, int level) {
  // For configure on bitfeed, level 3 gives four lines: "bitfeed: configure() invoked", "props
  // length : 2" and two ids. Level 2 leaves out the first; for wavemold it leaves nothing at all.
  Lines lines;
  if (level > 2) {
    lines.push_back(std::string(program.name) + ": " + operation.trace +
                    (operation.trace_names_the_port ? program.port : ""));
  }
  // The empty configure still passes here and gives "props length : 0" with no ids after it.
  if (operation.listed && program.lists_properties) {
    const CF::Properties given = operation.listed(program);
    lines.push_back("props length : " + std::to_string(given.length()));
    for (CORBA::ULong i = 0; i < given.length(); ++i)
      lines.push_back(std::string("Property id : ") + given[i].id.in());
  }
  return lines;
}

class TraceTest : public ComponentTest {};

TEST_F(TraceTest, EveryOperationAtDebugLevelsTwoAndThree) {
  const std::string processing = ": ProcessData() invoked";
  for (const auto& program : kPrograms) {
    // Level 2 shows that the traces stay away, level 3 that they come.
    for (const int level : {2, 3}) {
      const std::string where = std::string(program.name) + " at level " + std::to_string(level);
      // A new process for each program and level, so that no line of an earlier round is in its
      // output.
      Launched component = launch(program.name, level);
      ASSERT_FALSE(CORBA::is_nil(component.resource)) << where;
      Lines expected = {"Identifier - DCE:" + component.name + "  Label - " + component.name};
      for (const auto& operation : kOperations) {
        // Names the operation in any failure reported while it runs, such as that of the
        // EXPECT_THROW inside a call.
        SCOPED_TRACE(where + ", " + operation.name);
        operation.call(component.resource, program);
        for (auto& line : lines_of(operation, program, level)) expected.push_back(line);
      }
      // At level 2 the number is 0: the wait below is then satisfied at once, and the later count
      // checks that no such line was written.
      const int threads = level > 2 ? program.processing_threads : 0;
      const std::string thread_line = program.name + processing;
      // A producing thread writes its line on its own time; let it before the release.
      component.process->wait_for_output([&](const Lines& out) {
        // At least, not exactly: a surplus line should not hold up the wait, and the exact count
        // after the release reports it.
        return std::count(out.begin(), out.end(), thread_line) >= threads;
      });
      // Released before the output is read, so that the releaseObject line is part of it.
      ASSERT_EQ(release(component), 0) << where;
      if (level > 2) expected.push_back(std::string(program.name) + ": releaseObject() invoked");

      Lines out = component.process->out_lines();
      EXPECT_EQ(std::count(out.begin(), out.end(), thread_line), threads)
          << where << ": one line per processing thread begun";
      // The thread lines may fall between any of the others, so they are counted first and then
      // taken out; what remains has one fixed order and is compared whole.
      out.erase(std::remove(out.begin(), out.end(), thread_line), out.end());
      EXPECT_EQ(out, expected) << where;
      EXPECT_EQ(component.process->err_lines(), Lines{}) << where;
    }
  }
}

}  // namespace
