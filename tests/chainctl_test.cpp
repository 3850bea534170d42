// chainctl against running components: list with live, stale and silent
// holders in name order, show, set with its refusals and the values read back,
// lifecycle and connections, watch on a pipe and as JSON lines, unbind of a
// killed holder's name only, plot of a live port, and a live interpol_fac
// change in a chain that chainrun runs; the tools' view of an Any; hostile
// text from a fake component, which leaves only escaped and valid UTF-8
// output; a reply too large to take.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <utility>

#include "chainctl/any_value.h"
#include "chainctl/reference_facts.h"
#include "framework/any_json.h"
#include "framework/name_holder.h"
#include "framework/orb.h"
#include "framework/resource.h"
#include "support/escape.h"
#include "support/paths.h"
#include "tests/support/component_fixture.h"
#include "tests/support/property_ids.h"
#include "tests/support/sample_lines.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;


// The reference is turned into its text form and read back, so the facts come from an object
// reference such as another process would hold. A nil reference is also accepted and gives empty
// strings instead of an exception.
TEST(ReferenceFacts, ComeFromTheReferenceAlone) {
  test_orb();
  ShortSink sink;
  CORBA::Object_var reference = sink.activate();
  CORBA::String_var ior = scaSupport::ORB::orb->object_to_string(reference);
  CORBA::Object_var outside = scaSupport::ORB::orb->string_to_object(ior.in());
  sink.deactivate();  // nothing left to ask: what follows is read from the reference
  const chainctl::ReferenceFacts facts = chainctl::reference_facts(outside);
  EXPECT_EQ(facts.type_id, "IDL:standardInterfaces/realShort:1.0");
  EXPECT_EQ(facts.host, "127.0.0.1");
  EXPECT_GT(facts.port, 0);
  const chainctl::ReferenceFacts none = chainctl::reference_facts(CORBA::Object::_nil());
  EXPECT_EQ(none.type_id, "");
  EXPECT_EQ(none.host, "");
}

// Picks the CORBA insertion operator from the static type of the value. A string literal decays to
// const char*, whose insertion copies the text, so the Any does not depend on the argument's
// lifetime. Octet, boolean and char values need their from_ wrappers and do not go through here.
template <class Value>
CORBA::Any any_of(const Value& value) {
  CORBA::Any any;
  any <<= value;
  return any;
}

// Builds a property list in the order given, which the expected texts rely on. The same shape
// serves as a component's query reply and as a struct-like value inside an Any, so both kinds of
// test use it.
CF::Properties members(std::initializer_list<std::pair<const char*, CORBA::Any>> list) {
  CF::Properties out;
  out.length(static_cast<CORBA::ULong>(list.size()));
  CORBA::ULong i = 0;
  // The index is advanced in the second statement, after the id of the same element has been
  // stored. string_dup hands over a fresh copy that the sequence element then owns and frees.
  for (const auto& [id, value] : list) {
    out[i].id = CORBA::string_dup(id);
    out[i++].value = value;
  }
  return out;
}

// value nested depth times in sequences of one Any each.
CORBA::Any nested(const CORBA::Any& value, int depth) {
  // Wraps from the inside out: the value 1 at depth 2 becomes a sequence holding a sequence
  // holding 1, shown as [[1]]. A depth of 0 returns the value unwrapped.
  CORBA::Any out = value;
  for (int i = 0; i < depth; ++i) {
    CORBA::AnySeq one;
    one.length(1);
    one[0] = out;
    out = any_of(one);
  }
  return out;
}

// Each value is checked three ways: as JSON, as text made from that JSON, and as the text chainctl
// makes straight from the Any. The last two share one expected string, so the two paths to text
// cannot drift apart unnoticed.
TEST(AnyView, EveryKindAsJsonAndAsText) {
  test_orb();  // values in an Any need the ORB
  struct Case {
    const char* kind;
    CORBA::Any value;
    // Control characters are escaped before JSON quoting, so a backslash appears doubled here. A
    // newline character becomes the two characters \n in the view, dump() writes them as \\n
    // inside quotes, and the text column shows \n.
    const char* json;  // as written by dump()
    const char* text;
  };
  // These three types may share a C++ type in the CORBA mapping, so a plain insertion could not
  // tell them apart. The from_ wrappers state which kind is meant.
  CORBA::Any octet, boolean, character;
  octet <<= CORBA::Any::from_octet(200);
  boolean <<= CORBA::Any::from_boolean(true);
  character <<= CORBA::Any::from_char('\n');
  // A sequence type that the view does not spell out. Just its repository id is expected in the
  // output, so the two elements can stay without values.
  PortTypes::ShortSequence samples;
  samples.length(2);
  // The integers sit at the edges of their types; -9007199254740993 is one past what a double
  // holds exactly, so a detour through floating point would change it. Not-a-number has no JSON
  // form and dumps as null, yet the view still yields "nan" as text. A sequence nested one level
  // beyond sca::kDeepestAnyJson is replaced by its type, while one at exactly that depth is shown
  // down to its value.
  const std::vector<Case> cases = {
      {"octet", octet, "200", "200"},
      {"short", any_of(CORBA::Short(-7)), "-7", "-7"},
      {"ushort", any_of(CORBA::UShort(65535)), "65535", "65535"},
      {"long", any_of(CORBA::Long(-2147483647 - 1)), "-2147483648", "-2147483648"},
      {"ulong", any_of(CORBA::ULong(4294967295u)), "4294967295", "4294967295"},
      {"longlong", any_of(CORBA::LongLong(-9007199254740993)), "-9007199254740993",
       "-9007199254740993"},
      {"ulonglong", any_of(CORBA::ULongLong(18446744073709551615u)), "18446744073709551615",
       "18446744073709551615"},
      {"float", any_of(CORBA::Float(0.5)), "0.5", "0.5"},
      {"double", any_of(CORBA::Double(1.0 / 3)), "0.3333333333333333", "0.333333"},
      {"double not a number", any_of(CORBA::Double(std::nan(""))), "null", "nan"},
      {"boolean", boolean, "true", "true"},
      {"char", character, R"("\\n")", R"(\n)"},
      {"string", any_of("plain"), R"("plain")", "plain"},
      {"hostile string", any_of("a\nb\\c\x1b[2J\xff"), R"("a\\nb\\\\c\\x1b[2J\\xff")",
       R"(a\nb\\c\x1b[2J\xff)"},
      {"empty", CORBA::Any(), "null", "none"},
      {"struct",
       any_of(members({{"packets", any_of(CORBA::ULongLong(12))}, {"bad\nid", any_of("x")}})),
       R"([{"id":"packets","value":12},{"id":"bad\\nid","value":"x"}])",
       R"({packets: 12, bad\nid: x})"},
      {"struct sequence",
       any_of([] {
         CORBA::AnySeq list;
         // The second element is left as an empty Any, to show that a gap inside a sequence keeps
         // its place: null in JSON and none in text.
         list.length(2);
         list[0] <<= members({{"delivered", any_of(CORBA::ULong(3))}});
         return list;
       }()),
       R"([[{"id":"delivered","value":3}],null])", "[{delivered: 3}, none]"},
      {"another type", any_of(samples), R"({"type":"IDL:PortTypes/ShortSequence:1.0"})",
       "(a value of type IDL:PortTypes/ShortSequence:1.0)"},
      {"too deep", nested(any_of(CORBA::Short(1)), sca::kDeepestAnyJson + 1),
       R"([[[[[[[[{"type":"IDL:omg.org/CORBA/AnySeq:1.0"}]]]]]]]])",
       "[[[[[[[[(a value of type IDL:omg.org/CORBA/AnySeq:1.0)]]]]]]]]"},
      {"deepest shown", nested(any_of(CORBA::Short(1)), sca::kDeepestAnyJson),
       "[[[[[[[[1]]]]]]]]", "[[[[[[[[1]]]]]]]]"},
  };
  for (const auto& c : cases) {
    const nlohmann::json view = sca::any_json(c.value);
    EXPECT_EQ(view.dump(), c.json) << c.kind;
    EXPECT_EQ(sca::any_json_text(view), c.text) << c.kind;
    EXPECT_EQ(chainctl::value_text(c.value), c.text) << c.kind;
  }
}

// What one finished run of the tool left behind. The status is optional, so comparing it with a
// number fails when there is no exit status to compare.
struct Outcome {
  std::optional<int> status;
  std::vector<std::string> out, err;
  // Every line gets a newline after it and the first has none before it. A pattern that opens with
  // \n therefore ties itself to the start of a line, but cannot match the very first one, for
  // which ^ is used.
  std::string all_out() const {
    std::string text;
    for (const auto& line : out) text += line + "\n";
    return text;
  }
};

// Runs the real chainctl program as a child process against components started by the fixture, and
// reads their state over CORBA as an independent check on what the tool printed.
class ChainctlTest : public ComponentTest {
 protected:
  // Puts the naming service option in front of the verb, so callers write just the verb and its
  // arguments. Output is collected after the wait for the exit, and the argument list is a copy,
  // so the caller's vector stays as it was.
  Outcome chainctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--naming", naming().corbaloc()});
    ChildProcess process(program_path("chainctl"), args);
    Outcome o;
    o.status = process.wait_exit(60s);
    o.out = process.out_lines();
    o.err = process.err_lines();
    return o;
  }
  // The one line of standard error of a run that failed.
  std::string failure(const Outcome& o) {
    // Checks the failure contract that the refusal tests share: exit status 1 and exactly one line
    // of complaint. These are EXPECTs because a fatal assertion cannot be used in a function that
    // returns a value; an empty result then makes the caller's search for the complaint fail too.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.size(), 1u) << ::testing::PrintToString(o.err);
    return o.err.empty() ? "" : o.err[0];
  }
  // Asks the component directly, bypassing chainctl, so a value the tool misreports is noticed.
  // The empty list passed to query asks for all properties.
  static CORBA::Short queried(Launched& component, const char* id) {
    CF::Properties all;
    component.resource->query(all);
    return short_value(all, id);
  }
};

// The row of `chainctl list` for name, or empty.
std::string row_of(const Outcome& o, const std::string& name) {
  // The space after the name makes it match as a whole word: looking for a1 does not pick up the
  // row of a10. The first matching row wins.
  for (const auto& line : o.out)
    if (line.rfind(name + " ", 0) == 0) return line;
  return {};
}

TEST_F(ChainctlTest, ListTellsLiveStaleAndSilentHolders) {
  Launched live = launch("symdump");
  Launched killed = launch("wavemold");
  Launched stopped = launch("bitfeed");
  // SIGKILL gives the process no chance to unbind its name, which is how a stale entry arises.
  // Waiting for its end matters, because a listing made while it was still dying could see
  // something else.
  killed.process->kill_now(SIGKILL);
  killed.process->wait_exit(10s);  // its binding stays behind
  // A stopped process keeps its sockets open, so a connection may still be accepted while no reply
  // comes. That is a different state from a refused connection, and the tool must tell the two
  // apart.
  stopped.process->kill_now(SIGSTOP);

  const Outcome o = chainctl({"--timeout", "1000", "list"});
  // The process is resumed before the first fatal assertion, so an early return from the test does
  // not leave it frozen. It also has to run again to answer the second listing and the release
  // below.
  stopped.process->kill_now(SIGCONT);
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.err);
  ASSERT_FALSE(o.out.empty());
  EXPECT_TRUE(
      std::regex_search(o.out[0], std::regex("^NAME +IDENTIFIER +INTERFACE +ADDRESS +STATE +OFFERS$")))
      << o.out[0];
  const std::regex live_row("^" + live.name + " +DCE:" + live.name +
                            " +IDL:CF/Resource:1\\.0 +127\\.0\\.0\\.1:[0-9]+ +live$");
  EXPECT_TRUE(std::regex_search(row_of(o, live.name), live_row)) << row_of(o, live.name);
  // The identifier is a dash because just the holder itself could tell it. Interface and address
  // are still shown, since they can be read from the reference in the naming service.
  const std::regex stale_row("^" + killed.name +
                             " +- +IDL:CF/Resource:1\\.0 +127\\.0\\.0\\.1:[0-9]+ +stale$");
  EXPECT_TRUE(std::regex_search(row_of(o, killed.name), stale_row)) << row_of(o, killed.name);
  EXPECT_TRUE(std::regex_search(row_of(o, stopped.name), std::regex(" does not answer$")))
      << row_of(o, stopped.name);

  // Starts at 1 to leave out the heading row, and takes each name up to the first space. The
  // table's order is judged on its own before it is compared with that of the JSON listing.
  std::vector<std::string> names;
  for (std::size_t i = 1; i < o.out.size(); ++i)
    names.push_back(o.out[i].substr(0, o.out[i].find(' ')));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << o.all_out();

  const Outcome json = chainctl({"list", "--json"});
  ASSERT_EQ(json.status, 0);
  ASSERT_EQ(json.out.size(), 1u);
  const auto listed = nlohmann::json::parse(json.out[0]);
  std::vector<std::string> json_names;
  for (const auto& e : listed) json_names.push_back(e["name"]);
  EXPECT_TRUE(std::is_sorted(json_names.begin(), json_names.end())) << json.out[0];
  // Other suites may bind and unbind on a shared naming service between the
  // two listings: compare the names this test holds.
  const auto this_tests = [&](std::vector<std::string> all) {
    // Erasing keeps the remaining names in their order, so the comparison below covers the order
    // of the three names as well as their presence.
    std::erase_if(all, [&](const std::string& name) {
      return name != live.name && name != killed.name && name != stopped.name;
    });
    return all;
  };
  EXPECT_EQ(this_tests(json_names), this_tests(names)) << json.out[0];
  const auto entry = [&](const std::string& name) {
    for (const auto& e : listed)
      if (e["name"] == name) return e;
    return nlohmann::json();
  };
  const auto live_entry = entry(live.name);
  EXPECT_EQ(live_entry["identifier"], "DCE:" + live.name) << json.out[0];
  EXPECT_EQ(live_entry["interface"], "IDL:CF/Resource:1.0");
  EXPECT_EQ(live_entry["host"], "127.0.0.1");
  EXPECT_GT(live_entry["port"].get<int>(), 0);
  EXPECT_EQ(live_entry["state"], "live");
  // JSON has null where the table prints a dash, so a reader of the JSON can tell an unknown
  // identifier from one that is really a dash.
  EXPECT_EQ(entry(killed.name)["identifier"], nullptr) << json.out[0];

  for (auto* component : {&live, &stopped}) EXPECT_EQ(release(*component), 0);
  // The killed component cannot remove its own binding, so the test does it. Otherwise the stale
  // name would stay in a naming service that other suites may share.
  CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
  context->unbind(scaSupport::one_part_name(killed.name.c_str()));
}

TEST_F(ChainctlTest, ListShowsNodesBesideComponents) {
  Launched component = launch("symdump");
  const std::string node = unique_name("node");
  // The node runs as its own process, and its name appears in the naming service some time after
  // launch. The listing has to wait for the line that reports the binding, or the row might not be
  // there yet.
  auto device = start("chainnode", {"--naming", naming().corbaloc(), node});
  ASSERT_TRUE(device->wait_for_err_line(": bound in the naming service", 10s))
      << ::testing::PrintToString(device->err_lines());

  const Outcome o = chainctl({"list"});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.err);
  // The processor, load and free memory depend on the machine, so the pattern fixes just their
  // form. The program count is exact, because nothing has been started on this node: 0 of 32.
  EXPECT_TRUE(
      std::regex_search(row_of(o, node), std::regex("^" + node + " +chainnode:" + node +
                                                    "@[^ ]+ +IDL:CF/ExecutableDevice:1\\.0 +"
                                                    "127\\.0\\.0\\.1:[0-9]+ +live +"
                                                    "x86(_64)? Linux, [0-9]+ cores, load "
                                                    "[0-9.]+, [0-9.]+ GiB free, 0 of 32 "
                                                    "programs$")))
      << row_of(o, node);
  const Outcome json = chainctl({"list", "--json"});
  ASSERT_EQ(json.status, 0) << ::testing::PrintToString(json.err);
  // Other entries may be present on a shared naming service, so the loop looks at this test's two
  // names and passes over the rest. An ordinary component must not carry a node member at all, not
  // even an empty one.
  for (const auto& entry : nlohmann::json::parse(json.out.at(0))) {
    if (entry["name"] == component.name) {
      EXPECT_FALSE(entry.contains("node"));
    }
    if (entry["name"] != node) continue;
    EXPECT_EQ(entry["node"]["os"], "Linux") << entry.dump();
    EXPECT_EQ(entry["node"]["programs_running"], 0) << entry.dump();
    EXPECT_EQ(entry["node"]["max_programs"], 32) << entry.dump();
  }
  const Outcome shown = chainctl({"show", node});
  ASSERT_EQ(shown.status, 0) << ::testing::PrintToString(shown.err);
  // The dot of this regex syntax does not match a newline, so (.|\n)* is used to span the lines
  // between the profile line and the property row.
  EXPECT_TRUE(std::regex_search(shown.all_out(),
                                std::regex("\nprofile: none \\(a node: what it offers, read-only\\)\n"
                                           "(.|\n)*\n  max_programs +32 +read-only +node::max_programs\n")))
      << shown.all_out();
  EXPECT_FALSE(row_of(o, component.name).empty());

  device->kill_now(SIGTERM);  // a node ends as on releaseObject, unbinding itself
  EXPECT_EQ(device->wait_exit(10s), 0);
  EXPECT_EQ(release(component), 0);
}

// The configured values differ from the shipped ones, so a tool that printed the profile's
// defaults would fail. The test pushes the packets itself, which makes the traffic counts exact: 3
// + 3 = 6 bits in, 6 x 4 = 24 samples out, and 24 x 2 = 48 bytes.
TEST_F(ChainctlTest, ShowGivesConfiguredValuesAndTheTraffic) {
  Launched shaper = launch("wavemold");
  shaper.resource->configure(
      properties({short_property(kMax, 1000), short_property(kMin, -1000),
                  short_property(kSign, -1), short_property(kInterpolFac, 4)}));
  ShortSink sink;
  CORBA::Object_var sink_ref = sink.activate();
  connect(shaper.resource, "samplesOut", sink_ref, "probe");
  CORBA::Object_var input = shaper.resource->getPort("dataIn");
  standardInterfaces::realChar_var bits = standardInterfaces::realChar::_narrow(input);
  bits->pushPacket(char_packet({1, 0, 1}));
  bits->pushPacket(char_packet({0, 0, 1}));
  // The input has a queue, so a returned pushPacket does not mean that the samples are out. The
  // counts are read after both packets have come through at the sink.
  ASSERT_TRUE(sink.wait_for(2));

  const Outcome o = chainctl({"show", shaper.name});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.err);
  const std::string text = o.all_out();
  const std::vector<std::string> expected = {
      "^" + shaper.name + "  DCE:" + shaper.name + "  IDL:CF/Resource:1\\.0 at 127\\.0\\.0\\.1:",
      "\nprofile: .*wavemold\\.prf\\.xml\n",
      "\n  max +1000 +sample level +-32768\\.\\.32767 +DCE:91b6c8c8",
      "\n  min +-1000 +sample level",
      "\n  sign +-1 +multiplier",
      "\n  interpol_fac +4 +samples per bit +0\\.\\.1024 +DCE:a44ab84a",
      "\n  dataIn  provides  IDL:standardInterfaces/realChar:1\\.0\n    packets +2 +packets\n"
      "    elements +6 +elements\n",
      "\n    queue_capacity +5 +packets\n",
      "\n  samplesOut  uses  IDL:CF/Port:1\\.0\n    packets +2 +packets\n    elements +24 "
      "+elements\n    bytes +48 +bytes\n",
      "\n    connection probe: delivered 2 packets, failed 0 packets\n",
  };
  for (const auto& pattern : expected)
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\nin\n" << text;

  const Outcome json = chainctl({"show", "--json", shaper.name});
  ASSERT_EQ(json.status, 0);
  ASSERT_EQ(json.out.size(), 1u);
  const auto shown = nlohmann::json::parse(json.out[0]);
  // Both stay null when no entry matches, so a missing property or port shows up as a failed
  // comparison below, with the JSON printed beside it.
  nlohmann::json interpol_fac, samples_out;
  for (const auto& p : shown["properties"])
    if (p["id"] == kInterpolFac) interpol_fac = p;
  for (const auto& p : shown["ports"])
    if (p["name"] == "samplesOut") samples_out = p;
  // The whole object is compared, so a member that is missing, added or of another JSON type
  // fails. The order of the members does not matter.
  EXPECT_EQ(interpol_fac, nlohmann::json::parse(R"({"id": ")" + std::string(kInterpolFac) +
                                                R"(", "name": "interpol_fac", "value": 4,
      "units": "samples per bit", "readonly": false, "min": 0, "max": 1024})"))
      << json.out[0];
  EXPECT_EQ(samples_out["direction"], "uses");
  EXPECT_EQ(samples_out["interface"], "IDL:CF/Port:1.0");
  EXPECT_EQ(samples_out["statistics"]["packets"], 2) << json.out[0];
  EXPECT_EQ(samples_out["statistics"]["elements"], 24);
  EXPECT_EQ(samples_out["statistics"]["bytes"], 48);
  EXPECT_EQ(samples_out["connections"], nlohmann::json::parse(R"([{"connection_id": "probe",
      "delivered": 2, "failed": 0, "last_failure": ""}])"))
      << json.out[0];
  EXPECT_EQ(release(shaper), 0);
}

// A PRF that allows more than the shaper does, so the shaper's own refusal shows.
fs::path wide_profile(const fs::path& dir) {
  const fs::path file = dir / "wide.prf.xml";
  // The stream is a temporary and closes at the end of this statement, so the file is complete on
  // disk before its path is returned.
  std::ofstream(file) << "<properties>\n"
                         "  <simple id=\""
                      << kInterpolFac
                      << "\" name=\"interpol_fac\" "
                         "type=\"short\">\n    <value>8</value>\n"
                         "    <range min=\"0\" max=\"5000\"/>\n  </simple>\n</properties>\n";
  return file;
}

fs::path unrelated_profile(const fs::path& dir) {
  // A valid profile that describes none of the shaper's properties. With it the tool has no name
  // or type to look up for them, which leaves the property id and the type found in the
  // component's own reply.
  const fs::path file = dir / "unrelated.prf.xml";
  std::ofstream(file) << "<properties>\n  <simple id=\"DCE:other\" name=\"gain\" type=\"short\">"
                         "<value>1</value></simple>\n</properties>\n";
  return file;
}

// All rows run in order against one component, so each starts from the values the row before it
// left. Moving or removing an accepted row changes what the later ones must expect.
TEST_F(ChainctlTest, SetByNameOrIdAndEveryRefusalNamesWhy) {
  Launched shaper = launch("wavemold");
  const fs::path dir = support::make_temp_directory("chainctl-test");
  struct Case {
    const char* what;
    std::vector<std::string> args;   // after the component's name
    const char* complaint;           // empty: accepted
    // Both values are checked after every row, also when the row was refused. A refused row
    // repeats the values of the row before it, which shows that nothing was applied.
    CORBA::Short max, interpol_fac;  // afterwards
  };
  // The refusals come from different places: most from the tool's own checks against the profile
  // and the 16-bit range, one from the component. In the row with max=7 and interpol_fac=-1 the
  // first assignment is valid by itself, yet max must stay at 500. The value 3000 passes the wide
  // profile's 0..5000 and so reaches the component, which refuses it.
  const std::vector<Case> cases = {
      {"by name", {"interpol_fac=4"}, "", 2047, 4},
      {"by id", {std::string(kMax) + "=100"}, "", 100, 4},
      {"two at once", {"max=500", "interpol_fac=16"}, "", 500, 16},
      {"out of range",
       {"interpol_fac=2000"},
       ": interpol_fac=2000 is out of range 0..1024",
       500,
       16},
      {"none applied when one is refused",
       {"max=7", "interpol_fac=-1"},
       "interpol_fac=-1 is out of range 0..1024",
       500,
       16},
      {"unknown", {"nope=1"}, ": nope is unknown", 500, 16},
      {"statistics by id",
       {"port_statistics::dataIn=1"},
       ": port_statistics::dataIn is read-only",
       500,
       16},
      {"statistics by name",
       {"samplesOut connections=1"},
       ": samplesOut connections is read-only",
       500,
       16},
      {"not a number", {"max=abc"}, ": max=abc is not a 16-bit integer", 500, 16},
      {"beyond 16 bits", {"max=40000"}, ": max=40000 is not a 16-bit integer", 500, 16},
      {"not an assignment", {"max"}, ": \"max\" is not PROPERTY=VALUE", 500, 16},
      {"the component refuses",
       {"--prf", wide_profile(dir).string(), "interpol_fac=3000"},
       ": InvalidConfiguration: refused: interpol_fac (DCE:a44ab84a",
       500,
       16},
      {"no profile: by id, typed from query",
       {"--prf", unrelated_profile(dir).string(), std::string(kInterpolFac) + "=2"},
       "",
       500,
       2},
      {"no profile: names are unknown",
       {"--prf", unrelated_profile(dir).string(), "interpol_fac=3"},
       ": interpol_fac is unknown",
       500,
       2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", shaper.name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = chainctl(args);
    if (*c.complaint == '\0') {
      EXPECT_EQ(o.status, 0) << c.what << ": " << ::testing::PrintToString(o.err);
      EXPECT_TRUE(o.err.empty()) << c.what;
      // Each assignment confirmed with the value the component answers afterwards.
      std::vector<std::string> confirmed;
      // Builds the expected lines from the arguments, skipping --prf together with the file after
      // it. For interpol_fac=4 the line ends in "interpol_fac=4: now 4"; the part after the equals
      // sign is what the component should hold.
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] == "--prf") {
          ++i;
          continue;
        }
        confirmed.push_back("set " + shaper.name + " " + c.args[i] + ": now " +
                            c.args[i].substr(c.args[i].find('=') + 1));
      }
      EXPECT_EQ(o.out, confirmed) << c.what;
    } else {
      const std::string line = failure(o);
      EXPECT_NE(line.find("chainctl: set " + shaper.name), std::string::npos) << line;
      EXPECT_NE(line.find(c.complaint), std::string::npos) << c.what << ": " << line;
    }
    EXPECT_EQ(queried(shaper, kMax), c.max) << c.what;
    EXPECT_EQ(queried(shaper, kInterpolFac), c.interpol_fac) << c.what;
  }
  fs::remove_all(dir);
  EXPECT_EQ(release(shaper), 0);
}

TEST_F(ChainctlTest, LifecycleAndConnectionsByName) {
  Launched printer = launch("symdump");
  Launched shaper = launch("wavemold");
  Launched feed = launch("bitfeed");
  const std::string samples_out = shaper.name + ".samplesOut";
  // No connection id is given here, so the tool makes one from both ends, in the form
  // source->target. The disconnect further down depends on that exact form.
  EXPECT_EQ(chainctl({"connect", samples_out, printer.name + ".in"}).out,
            std::vector<std::string>{"connected " + samples_out + " to " + printer.name +
                                     ".in as " + samples_out + "->" + printer.name + ".in"});
  EXPECT_EQ(chainctl({"connect", feed.name + ".dataOut", shaper.name + ".dataIn", "feed"}).status,
            0);
  EXPECT_EQ(chainctl({"set", feed.name, "delay=30000"}).status, 0);  // one frame, then a long pause
  EXPECT_EQ(chainctl({"start", feed.name}).status, 0);
  // One frame of 5060 bits at 8 samples per bit gives 40480 printed lines. Seeing them all proves
  // that both connections and the start made through the tool took effect.
  ASSERT_TRUE(printer.process->wait_for_sample_lines(40480));
  EXPECT_EQ(chainctl({"stop", feed.name}).status, 0);

  struct Refusal {
    std::vector<std::string> args;
    std::string complaint;
  };
  // These rows rely on the state built above: the connection named feed must still exist for its
  // duplicate to be refused. The list mixes wrong names, wrong port kinds, malformed arguments and
  // an unknown verb, and each must end in the same one-line failure.
  const std::vector<Refusal> refusals = {
      {{"connect", shaper.name + ".nope", printer.name + ".in"}, shaper.name + " has no port nope"},
      {{"connect", printer.name + ".in", shaper.name + ".dataIn"}, "(not a uses port)"},
      {{"connect", feed.name + ".dataOut", shaper.name + ".dataIn", "feed"},
       "already has a connection feed"},
      {{"connect", "nodot", shaper.name + ".dataIn"}, "\"nodot\" is not NAME.PORT"},
      {{"disconnect", feed.name + ".dataOut", "gone"}, "no connection with id gone"},
      {{"start", "nobody-here"}, "nobody-here is not bound in the naming service at "},
      {{"show"}, "usage: chainctl show NAME"},
      {{"frobnicate"}, "unknown verb \"frobnicate\""},
  };
  for (const auto& r : refusals) {
    const std::string line = failure(chainctl(r.args));
    EXPECT_NE(line.find(r.complaint), std::string::npos) << line;
  }

  EXPECT_EQ(chainctl({"disconnect", samples_out, samples_out + "->" + printer.name + ".in"}).status,
            0);
  const Outcome shown = chainctl({"show", shaper.name});
  EXPECT_NE(shown.all_out().find("samplesOut  uses  IDL:CF/Port:1.0\n    packets "),
            std::string::npos);
  EXPECT_NE(shown.all_out().find("    no connection\n"), std::string::npos) << shown.all_out();
  // The source is released first and the printer last, so no component sends to one that has
  // already gone. The exit status of each process is checked too, since the tool's success alone
  // would not show a clean end.
  for (auto* component : {&feed, &shaper, &printer}) {
    EXPECT_EQ(chainctl({"release", component->name}).status, 0);
    EXPECT_EQ(component->process->wait_exit(10s), 0) << component->name;
  }
}

TEST_F(ChainctlTest, WatchOnAPipeWritesOneLinePerRefresh) {
  auto [printer, shaper, feed] = launch_chain();
  feed.resource->configure(properties({short_property(kDelay, 50)}));
  feed.resource->start();
  // Three whole frames must be printed before the rates are read, so the flow is past its start-up
  // when watch takes its first reading.
  ASSERT_TRUE(printer.process->wait_for_sample_lines(3 * 40480));
  std::this_thread::sleep_for(1100ms);  // a whole second of flow behind the rates

  const Outcome o =
      chainctl({"watch", "--count", "3", "--interval", "0.2", shaper.name, printer.name});
  ASSERT_EQ(o.status, 0) << ::testing::PrintToString(o.err);
  ASSERT_EQ(o.out.size(), 3u) << o.all_out();
  const std::string number = "[0-9.e+]+";
  // The form of the whole line is fixed, while the numbers may vary. The single capture group
  // holds the packet rate of the first port. Queue depth may be anything from 0 to the capacity of
  // 5, because it depends on the moment of the reading.
  const std::regex line("^[0-9]{2}:[0-9]{2}:[0-9]{2}  " + shaper.name + "\\.dataIn (" + number +
                        ") packets/s " + number + " elements/s queue [0-5]/5  " + shaper.name +
                        "\\.samplesOut " + number + " packets/s " + number +
                        " elements/s failures 0  " + printer.name + "\\.in " + number +
                        " packets/s " + number + " elements/s queue [0-5]/5$");
  for (const auto& l : o.out) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(l, match, line)) << l;
    EXPECT_GT(std::stod(match[1]), 0.0) << "frames are flowing: " << l;
  }

  // --json: one object per refresh, every port with its counts by name.
  const Outcome json =
      chainctl({"watch", "--json", "--count", "2", "--interval", "0.2", shaper.name});
  ASSERT_EQ(json.status, 0) << ::testing::PrintToString(json.err);
  ASSERT_EQ(json.out.size(), 2u) << json.all_out();
  for (const auto& l : json.out) {
    const auto refresh = nlohmann::json::parse(l);
    ASSERT_TRUE(refresh.is_object()) << l;
    EXPECT_TRUE(std::regex_match(refresh["time"].get<std::string>(),
                                 std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << l;
    // The shaper has two ports, and the input comes first. The checks below read them by position,
    // so this size must be asserted before they are indexed.
    ASSERT_EQ(refresh["ports"].size(), 2u) << l;
    const auto& in = refresh["ports"][0];
    const auto& out = refresh["ports"][1];
    EXPECT_EQ(in["port"], shaper.name + ".dataIn") << l;
    EXPECT_EQ(in["queue_capacity"], 5) << l;
    EXPECT_GE(in["queue_depth"].get<double>(), 0) << l;
    EXPECT_EQ(out["port"], shaper.name + ".samplesOut") << l;
    EXPECT_GT(out["packets_per_second"].get<double>(), 0) << l;
    EXPECT_GT(out["elements_per_second"].get<double>(), 0) << l;
    EXPECT_GT(out["packets"].get<double>(), 0) << l;
    EXPECT_EQ(out["failures"], 0) << l;
    // An output port has no queue, so the member is left out instead of being reported as 0, which
    // would look like an empty queue.
    EXPECT_FALSE(out.contains("queue_depth")) << l;
  }
  feed.resource->stop();
  EXPECT_NE(failure(chainctl({"watch", "--count", "1", "nobody-here"})).find("is not bound"),
            std::string::npos);
  for (auto* component : {&feed, &shaper, &printer}) EXPECT_EQ(release(*component), 0);
}

TEST_F(ChainctlTest, UnbindFreesOnlyTheNameOfAHolderThatIsGone) {
  Launched live = launch("symdump");
  Launched killed = launch("wavemold");
  killed.process->kill_now(SIGKILL);
  killed.process->wait_exit(10s);  // its binding stays behind
  CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
  // Looks the name up in the naming service itself, so the final state is not judged by what the
  // tool said about it.
  const auto bound = [&](const std::string& name) {
    CORBA::Object_var object = scaSupport::bound_object(context, name.c_str());
    return !CORBA::is_nil(object);
  };
  struct Case {
    std::string name;
    std::string said;  // on standard output when freed, else in the one failure line
    bool freed;
  };
  // The order matters: the first row frees the killed holder's name, and the third asks for the
  // same name again to get the answer for a name with no binding. The live holder in between must
  // be refused.
  const std::vector<Case> cases = {
      {killed.name,
       "^unbound " + killed.name + " \\(its holder at 127\\.0\\.0\\.1:[0-9]+ is gone\\)$", true},
      {live.name,
       "^chainctl: unbind " + live.name + ": refused, its holder at 127\\.0\\.0\\.1:[0-9]+ is live",
       false},
      {killed.name, "^chainctl: unbind " + killed.name + ": nothing is bound under it", false},
  };
  for (const auto& c : cases) {
    const Outcome o = chainctl({"unbind", c.name});
    // A freed name is reported on standard output. For the other rows failure() also checks the
    // exit status and that there is one error line, which is why just the freed rows check the
    // status here.
    const std::string line = c.freed ? (o.out.empty() ? "" : o.out[0]) : failure(o);
    if (c.freed) {
      EXPECT_EQ(o.status, 0) << ::testing::PrintToString(o.err);
    }
    EXPECT_TRUE(std::regex_search(line, std::regex(c.said))) << line;
  }
  EXPECT_FALSE(bound(killed.name));
  EXPECT_TRUE(bound(live.name)) << "a live holder keeps its name";
  EXPECT_EQ(release(live), 0);
}

TEST_F(ChainctlTest, PlotDrawsALivePortAsTheLauncherDoes) {
  auto [printer, shaper, feed] = launch_chain();
  feed.resource->configure(properties({short_property(kDelay, 50)}));
  feed.resource->start();
  const fs::path dir = support::make_temp_directory("chainctl-plot");
  const std::string where = shaper.name + ".samplesOut";
  // Each file is recognised by its opening bytes, so a file with the right extension but the wrong
  // format fails.
  const std::vector<std::pair<std::string, std::string>> formats = {{"svg", "<?xml"},
                                                                    {"png", "\x89PNG\r\n"}};
  for (const auto& [extension, signature] : formats) {
    const fs::path file = dir / ("live." + extension);
    const Outcome o = chainctl({"plot", where, file.string()});
    ASSERT_EQ(o.status, 0) << extension << ::testing::PrintToString(o.err);
    EXPECT_EQ(o.out, std::vector<std::string>{"plot of 2 packets from " + where + " in " +
                                              file.string()});
    const std::string content = read_file(file);
    EXPECT_EQ(content.substr(0, signature.size()), signature) << extension;
    // An SVG keeps its labels as readable text, which the checks below search for. In a PNG they
    // are pixels, so its signature is all that is checked.
    if (extension != "svg") continue;
    EXPECT_NE(content.find("</svg>"), std::string::npos);
    // The launcher's panels and their readings, for the frames the shaper sent.
    for (const std::string& text :
         {where + ": the first 2 packets: 2 bit frames at 8 samples per bit",
          std::string("the end of the first bit frame, 8 samples per bit"),
          std::string("preamble (ones)"), std::string("tail (68 bits)"),
          std::string("Eye diagram"), std::string("eye opening 4068 at 0.250 bit"),
          std::string("Power spectrum"), std::string("peak 0.500 cycles per bit")})
      EXPECT_NE(content.find(text), std::string::npos) << "no \"" << text << "\"";
  }
  // Two frames of 40480 samples make 80960, and 80960 / 512 is 158.125, so 158 full spectra fit
  // and the remainder is left out.
  const fs::path with_waterfall = dir / "waterfall.svg";
  ASSERT_EQ(chainctl({"plot", "--waterfall", where, with_waterfall.string()}).status, 0);
  EXPECT_NE(read_file(with_waterfall).find("Waterfall: 158 spectra of 512 samples each"),
            std::string::npos);
  EXPECT_EQ(chainctl({"show", shaper.name}).all_out().find("chainctl-plot"), std::string::npos)
      << "the tap is disconnected when the plot is drawn";

  feed.resource->stop();
  // Frames already on their way still leave the shaper after the stop (slowly
  // under the sanitizers); the silence case below needs the port quiet.
  const auto packets_sent = [&] {
    // Reads the count of packets sent through the tool itself. A run that fails, or a reply
    // without the port, gives -1, which no real count can be.
    const Outcome o = chainctl({"show", "--json", shaper.name});
    if (o.status != 0 || o.out.size() != 1) return std::int64_t{-1};
    const auto shown = nlohmann::json::parse(o.out[0]);
    for (const auto& p : shown["ports"])
      if (p["name"] == "samplesOut") return p["statistics"]["packets"].get<std::int64_t>();
    return std::int64_t{-1};
  };
  // Two equal readings a second apart mean that the port has gone quiet. The deadline of 60 s
  // bounds the wait if packets keep coming.
  for (auto [before, deadline] = std::pair{packets_sent(), std::chrono::steady_clock::now() + 60s};
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1s);
    const std::int64_t now = packets_sent();
    if (now == before) break;
    before = now;
  }
  struct Refusal {
    std::vector<std::string> args;
    std::string complaint;
  };
  // The plot with --wait 0.3 needs a port that exists but sends nothing. The others are refused
  // for a missing port, an unknown extension, a port that cannot be tapped, and a missing file
  // argument.
  const std::vector<Refusal> refusals = {
      {{"plot", shaper.name + ".nope", (dir / "x.svg").string()},
       "plot: " + shaper.name + " has no port nope"},
      {{"plot", where, (dir / "x.jpg").string()}, "must end in .svg or .png"},
      {{"plot", feed.name + ".dataOut", (dir / "x.svg").string()},
       "plot: cannot tap " + feed.name + ".dataOut: "},
      {{"plot", "--wait", "0.3", where, (dir / "x.svg").string()},
       "plot: no packet came from " + where + " within 0.3 s"},
      {{"plot", where}, "usage: chainctl plot NAME.PORT FILE.svg|FILE.png"},
  };
  for (const auto& r : refusals) {
    const std::string line = failure(chainctl(r.args));
    EXPECT_NE(line.find(r.complaint), std::string::npos) << line;
  }
  // Several refused runs named this file, so its absence shows that a failed plot leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(dir / "x.svg"));
  fs::remove_all(dir);
  for (auto* component : {&feed, &shaper, &printer}) EXPECT_EQ(release(*component), 0);
}

// ---- text from outside ------------------------------------------------------

// A component that answers with whatever the test gives it: its identifier
// and its query reply.
class FakeComponent : public Resource_impl, public ActiveServant {
 public:
  FakeComponent(const std::string& identifier, CF::Properties answer)
      : Resource_impl(identifier.c_str()), answer_(std::move(answer)) {}
  // Members are destroyed after this body has run, so the servant is deactivated while answer_
  // still exists for a query to read.
  ~FakeComponent() override { deactivate(); }
  // What was asked for is ignored and replaced by the whole prepared answer, so a request for one
  // property gets all of them too.
  void query(CF::Properties& asked) override { asked = answer_; }

 private:
  const CF::Properties answer_;
};

// Lines of standard output that escape_controls would leave alone: no control
// character, no stray byte, valid UTF-8.
void expect_clean(const std::vector<std::string>& lines, const std::string& what) {
  // An escape such as \x1b is plain text once its backslash is gone, while a raw escape byte
  // survives the removal and is reported. This way the escapes pass and the characters they stand
  // for do not.
  for (const auto& line : lines) {
    std::string plain;  // the escapes' own backslashes taken out
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] != '\\') plain += line[i];
    EXPECT_FALSE(support::has_controls(plain)) << what << ": " << line;
  }
}

TEST_F(ChainctlTest, HostileTextIsPrintedEscapedAndJsonStaysValidUtf8) {
  const std::string forged = "x\nSymbol 0: 31337";
  // The first sequence clears a terminal's screen and the second sets its window title, so
  // printing them raw would change the display of whoever runs the tool.
  const std::string terminal = "\x1b[2J\x1b]0;owned\x07";
  // The byte e9 opens a multi-byte character but is followed by a space, and ff and fe do not
  // occur in UTF-8 at all. Copied unchanged into JSON, they would make the document invalid.
  const std::string invalid = "caf\xe9 \xff\xfe";
  const std::string lit = "lit\\nX";  // must not print as forged does
  CF::Properties answer = members({{"DCE:evil\nid", any_of(CORBA::Short(1))},
                                   {"DCE:term", any_of(terminal.c_str())},
                                   {"DCE:bytes", any_of(invalid.c_str())},
                                   {"DCE:lit", any_of(lit.c_str())},
                                   {"DCE:real", any_of(forged.c_str())}});
  FakeComponent fake("DCE:" + forged, answer);
  CORBA::Object_var reference = fake.activate();
  // The name in the naming service is a separate source of outside text, so it carries a newline,
  // terminal sequences and stray bytes as well. It is passed raw to the tool when looked up and
  // expected in escaped form when printed.
  const std::string name = unique_name("fake") + "\n" + terminal + invalid;
  CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
  context->rebind(scaSupport::one_part_name(name.c_str()), reference);

  const std::string escaped_name = support::escape_controls(name);
  const Outcome list = chainctl({"list"});
  ASSERT_EQ(list.status, 0) << ::testing::PrintToString(list.err);
  expect_clean(list.out, "list");
  EXPECT_FALSE(row_of(list, escaped_name).empty()) << list.all_out();
  EXPECT_NE(row_of(list, escaped_name).find(support::escape_controls("DCE:" + forged)),
            std::string::npos);

  const Outcome show = chainctl({"show", name});
  ASSERT_EQ(show.status, 0) << ::testing::PrintToString(show.err);
  expect_clean(show.out, "show");
  const std::string text = show.all_out();
  // The pair to compare is the real newline, printed as \n, and the backslash followed by n,
  // printed as \\n. If the backslash were not escaped as well, the two values would look the same
  // and could not be turned back.
  for (const std::string& piece : {std::string("DCE:evil\\nid"), support::escape_controls(terminal),
                                   std::string("caf\\xe9 \\xff\\xfe"), std::string("lit\\\\nX"),
                                   std::string("x\\nSymbol 0: 31337")})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin\n" << text;
  // The forged text is expected inside its row. Had its newline been printed raw, the second half
  // would begin a line of its own and pass for a sample printed by the chain.
  EXPECT_EQ(text.find("\nSymbol 0: 31337"), std::string::npos) << "no forged row";

  for (const auto& args : {std::vector<std::string>{"list", "--json"},
                           std::vector<std::string>{"show", "--json", name}}) {
    const Outcome json = chainctl(args);
    ASSERT_EQ(json.status, 0) << args[0] << ::testing::PrintToString(json.err);
    ASSERT_EQ(json.out.size(), 1u) << args[0];
    expect_clean(json.out, args[0] + " --json");
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json.out[0])) << json.out[0];
    if (args[0] != "show") continue;
    // Two layers are undone in order: the JSON parser removes the quoting, then unescape restores
    // the original characters, newline included.
    EXPECT_EQ(support::unescape(parsed["identifier"].get<std::string>()), "DCE:" + forged);
    // Keyed by the restored id, with each value kept as JSON text, so that the number and the
    // strings fit in one map. The strings are parsed once more before they are compared.
    std::map<std::string, std::string> values;
    for (const auto& p : parsed["properties"])
      values[support::unescape(p["id"].get<std::string>())] = p["value"].dump();
    EXPECT_EQ(values["DCE:evil\nid"], "1");
    for (const auto& [id, sent] :
         std::vector<std::pair<std::string, std::string>>{{"DCE:term", terminal},
                                                          {"DCE:bytes", invalid},
                                                          {"DCE:lit", lit},
                                                          {"DCE:real", forged}})
      EXPECT_EQ(support::unescape(nlohmann::json::parse(values[id]).get<std::string>()), sent)
          << "reversible: " << id;
  }
  // The test made this binding itself, and deactivating the fake does not remove it from the
  // naming service.
  context->unbind(scaSupport::one_part_name(name.c_str()));
}

// A component that takes every configure and keeps its own value.
class KeepingComponent : public FakeComponent {
 public:
  using FakeComponent::FakeComponent;
  // Returns normally without storing anything, which to the caller looks like an accepted change.
  void configure(const CF::Properties&) override {}
};

// The value 6 is sent and accepted but the component still holds 8, so the line must end in "now
// 8" with exit status 0. For max the sent and the held value are both 2047, which shows the
// ordinary case beside it.
TEST_F(ChainctlTest, SetPrintsWhatTheComponentHoldsNotWhatWasSent) {
  KeepingComponent keeper("DCE:keeper", members({{kInterpolFac, any_of(CORBA::Short(8))},
                                                 {kMax, any_of(CORBA::Short(2047))}}));
  CORBA::Object_var reference = keeper.activate();
  const std::string name = unique_name("keeper");
  CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
  context->rebind(scaSupport::one_part_name(name.c_str()), reference);
  const Outcome o = chainctl({"set", name, "interpol_fac=6", "max=2047"});
  EXPECT_EQ(o.status, 0) << ::testing::PrintToString(o.err);
  EXPECT_EQ(o.out, (std::vector<std::string>{"set " + name + " interpol_fac=6: now 8",
                                             "set " + name + " max=2047: now 2047"}));
  context->unbind(scaSupport::one_part_name(name.c_str()));
}

TEST_F(ChainctlTest, ConnectionIdsAreEchoedEscaped) {
  Launched shaper = launch("wavemold");
  Launched printer = launch("symdump");
  // The text after the newline looks like the tool's own confirmation, so printed raw it would
  // appear as a second connection made.
  const std::string id = "id\nconnected forged\x1b[2J";
  const Outcome connected =
      chainctl({"connect", shaper.name + ".samplesOut", printer.name + ".in", id});
  ASSERT_EQ(connected.status, 0) << ::testing::PrintToString(connected.err);
  EXPECT_EQ(connected.out,
            std::vector<std::string>{"connected " + shaper.name + ".samplesOut to " + printer.name +
                                     ".in as " + support::escape_controls(id)});
  const Outcome show = chainctl({"show", shaper.name});
  expect_clean(show.out, "show");
  EXPECT_NE(show.all_out().find("connection " + support::escape_controls(id) + ": "),
            std::string::npos)
      << show.all_out();
  // The raw id is given, not the escaped one that was printed. Success shows that escaping is
  // applied for display and the port still knows the connection by its original id.
  EXPECT_EQ(chainctl({"disconnect", shaper.name + ".samplesOut", id}).status, 0);
  for (auto* component : {&shaper, &printer}) EXPECT_EQ(release(*component), 0);
}

// A reply larger than a GIOP message may be is said as such, not as a
// component that does not answer: 200,000 properties whose ids make the reply
// pass the chain's 64 MiB.
TEST_F(ChainctlTest, AReplyTooLargeIsSaidAsSuch) {
  CF::Properties answer;
  answer.length(200000);
  for (CORBA::ULong i = 0; i < answer.length(); ++i) {
    // The shortest id has 4 + 1 + 340 = 345 characters. Times 200,000 that is 69,000,000 bytes,
    // above the 67,108,864 of 64 MiB even before the values are counted.
    const std::string id = "DCE:" + std::to_string(i) + std::string(340, '-');
    answer[i].id = CORBA::string_dup(id.c_str());
    answer[i].value <<= CORBA::Short(1);
  }
  FakeComponent fake("DCE:large", answer);
  CORBA::Object_var reference = fake.activate();
  const std::string name = unique_name("large");
  CosNaming::NamingContext_var context = naming_context(naming().corbaloc());
  context->rebind(scaSupport::one_part_name(name.c_str()), reference);
  const std::string line = failure(chainctl({"show", name}));
  EXPECT_NE(line.find(name + " answers, but its reply to query is larger than one message may be "
                             "(chainctl takes up to giopMaxMsgSize 64 MiB"),
            std::string::npos)
      << line;
  context->unbind(scaSupport::one_part_name(name.c_str()));
}

// ---- a live change in a chain that chainrun runs ------------------------------

std::uint64_t shaped_packets(const std::string& corbaloc, const std::string& name) {
  // Reads how many packets the shaper has sent, straight from its port statistics. The 0 in the
  // query is a placeholder that the reply replaces. The count is taken from the first member, and
  // it stays 0 when the reply does not hold a member list.
  CF::Resource_var shaper = wait_for_resource(corbaloc, name);
  CF::Properties query = properties({short_property("port_statistics::samplesOut", 0)});
  shaper->query(query);
  // This will point into the Any in query, which keeps ownership, so it is valid just as long as
  // query is and must not be freed.
  const CF::Properties* members = nullptr;
  CORBA::ULongLong packets = 0;
  if (query[0].value >>= members) (*members)[0].value >>= packets;
  return packets;
}

// The change is bracketed by two packet counts, one taken before the set and one after it has
// returned. The test need not know at which packet the change lands, just that the switch lies
// between the two and happens once.
TEST_F(ChainctlTest, LiveInterpolFacChangeReachesTheNextPacketsOfARunningChain) {
  const fs::path dir = support::make_temp_directory("chainctl-live");
  const fs::path output = dir / "samples.txt", plot = dir / "plot.svg";
  // The pause of 150 ms after each frame spreads the 8 frames over about a second, which leaves
  // time for a second process to change the property while the chain is still running.
  ChildProcess run(
      program_path("chainrun"),
      {"--frames", "8", "--set", "bitfeed1.delay=150", "--output", output.string(), "--plot",
       plot.string(), (fs::path(CHAIN_SOURCE_DIR) / "waveforms" / "bitchain.sad.xml").string()});
  // chainrun runs its own naming service and says where, first thing.
  std::string corbaloc;
  // The address is known only once chainrun has printed it, so its error output is polled for up
  // to 500 x 20 ms, about 10 s. The loop ends as soon as the line is found.
  for (int i = 0; i < 500 && corbaloc.empty(); ++i) {
    for (const auto& line : run.err_lines())
      if (line.rfind("chainrun: naming service at corbaloc::", 0) == 0)
        corbaloc = line.substr(line.find("corbaloc::"));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(corbaloc.empty()) << ::testing::PrintToString(run.err_lines());
  std::uint64_t before = 0;
  // Waits for two packets at the old rate before the change is sent, so the output should hold
  // packets from both sides of it.
  for (int i = 0; i < 500 && before < 2; ++i) {
    before = shaped_packets(corbaloc, "wavemold1");
    std::this_thread::sleep_for(20ms);
  }
  ChildProcess set(program_path("chainctl"),
                   {"--naming", corbaloc, "set", "wavemold1", "interpol_fac=4"});
  ASSERT_EQ(set.wait_exit(30s), 0) << ::testing::PrintToString(set.err_lines());
  // Read after the set has returned, so the new value is already in force. The packet numbered
  // after + 1 may have been in the making at that time; those beyond it were begun later.
  const std::uint64_t after = shaped_packets(corbaloc, "wavemold1");
  ASSERT_EQ(run.wait_exit(60s), 0) << ::testing::PrintToString(run.err_lines());

  // Packets shaped before the change keep 8 samples per bit; the one being
  // shaped as it landed may too; every later one has 4.
  const auto at8 = frame_lines(2047, -2047, 8), at4 = frame_lines(2047, -2047, 4);
  const auto packets = packets_of(file_lines(output));
  ASSERT_EQ(packets.size(), 8u) << "frames are counted as packets, whatever their length";
  std::uint64_t samples = 0;
  // With before = 2 and after = 3, packets 1 and 2 must be at 8 samples per bit, 3 and 4 may be
  // either, and from 5 on all must be at 4. Each packet must match one rate as a whole, so a
  // change in the middle of a packet fails.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::uint64_t number = i + 1;
    samples += packets[i].size();
    if (number <= before) {
      EXPECT_EQ(packets[i], at8) << "packet " << number;
    }
    if (number > after + 1) {
      EXPECT_EQ(packets[i], at4) << "packet " << number;
    }
    EXPECT_TRUE(packets[i] == at8 || packets[i] == at4) << "packet " << number;
    if (i > 0 && packets[i - 1] == at4) {
      EXPECT_EQ(packets[i], at4) << "packet " << number << ": no way back";
    }
  }
  // Without this, a change that arrived too late to affect the output could pass the checks in the
  // loop.
  EXPECT_EQ(packets.back(), at4);
  const auto errors = run.err_lines();
  // The sum counted from the file must agree with chainrun's closing line. Because the frames
  // differ in length after the change, 40480 samples against 20240, the total cannot be had from
  // the frame count alone.
  EXPECT_NE(errors.back().find("chainrun: 8 frames, " + std::to_string(samples) + " samples"),
            std::string::npos)
      << errors.back();
  std::ifstream drawn(plot);
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  const std::string svg((std::istreambuf_iterator<char>(drawn)), std::istreambuf_iterator<char>());
  EXPECT_NE(svg.find("8 samples per bit"), std::string::npos) << "the first frame's rate";
  fs::remove_all(dir);
}

}  // namespace
