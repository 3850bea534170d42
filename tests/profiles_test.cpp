// The domain profiles' error messages: malformed XML at line and column in
// words, and profile faults that name the property or port at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "profiles/domain_profiles.h"
#include "profiles/xml_check.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;

TEST(XmlCheck, MalformedTextIsPlacedAndSaidInWords) {
  struct Case {
    const char* name;
    const char* text;
    int line, column;
    const char* what;
  };
  // Lines and columns count from 1. In the mismatched end tag two blanks and the six characters
  // <b>1</ come before the name c, which puts it in column 9. A repeated attribute is placed at
  // its second name: the second x of that text is its tenth character.
  const std::vector<Case> cases = {
      {"mismatched end tag", "<a>\n  <b>1</c>\n</a>\n", 2, 9, "</c> where </b> was expected"},
      {"cut short", "<a>\n  <b>1</b>\n", 3, 1, "the file ends inside <a>"},
      {"empty", "", 1, 1, "no element: the file holds no XML document"},
      {"unquoted attribute", "<a x=1/>", 1, 6, "not well-formed (invalid token)"},
      {"second root", "<a/>\n<b/>\n", 2, 1, "junk after document element"},
      {"attribute twice", "<a x=\"1\" x=\"2\"/>", 1, 10, "duplicate attribute"},
      {"undefined entity", "<a>&nbsp;</a>", 1, 4, "undefined entity"},
  };
  for (const auto& c : cases) {
    const auto problem = profiles::find_xml_problem(c.text);
    // An ASSERT, because the lines below dereference problem. It ends the whole test, so the cases
    // after a missing problem are not tried.
    ASSERT_TRUE(problem.has_value()) << c.name;
    EXPECT_EQ(problem->line, c.line) << c.name;
    EXPECT_EQ(problem->column, c.column) << c.name;
    EXPECT_EQ(problem->what, c.what) << c.name;
  }
  // Well-formed text gives an empty optional, which converts to false.
  EXPECT_FALSE(profiles::find_xml_problem("<?xml version=\"1.0\"?>\n<a x=\"1\"><b/></a>\n"));
}

// The shipped waveform and its component profiles copied into a private
// directory in their source layout, to be broken one edit at a time.
class ShippedProfiles {
 public:
  ShippedProfiles() : root_(support::make_temp_directory("profiles-test")) {
    const fs::path source = CHAIN_SOURCE_DIR;
    fs::create_directories(root_ / "waveforms");
    fs::copy_file(source / "waveforms/bitchain.sad.xml", root_ / "waveforms/bitchain.sad.xml");
    for (const char* component : {"bitfeed", "wavemold", "symdump"}) {
      // Creates the component's folder along with profile, so that the copy below has a directory
      // to fill.
      fs::create_directories(root_ / component / "profile");
      // Without the recursive option copy takes the files lying directly in profile and leaves out
      // subfolders.
      fs::copy(source / component / "profile", root_ / component / "profile");
    }
  }
  ~ShippedProfiles() { fs::remove_all(root_); }

  // Replaces the first `from` in file with `to`; returns the line it was on.
  int edit(const fs::path& file, const std::string& from, const std::string& to) const {
    std::ifstream in(root_ / file);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    const auto at = text.find(from);
    // A shipped profile that no longer contains the text must stop the test here; otherwise the
    // case would run on an unbroken file and blame the loader.
    if (at == std::string::npos) throw std::runtime_error("not in " + file.string() + ": " + from);
    text.replace(at, from.size(), to);
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before a load reads the file.
    std::ofstream(root_ / file) << text;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
  }

  // The one-line error of loading the waveform, or "" when it loads.
  std::string load_error() const {
    // Only a ProfileError becomes text. Any other exception passes through and fails the test, so
    // it cannot be mistaken for a profile fault.
    try {
      profiles::load_assembly(root_ / "waveforms/bitchain.sad.xml");
      return "";
    } catch (const profiles::ProfileError& error) {
      return error.what();
    }
  }

  fs::path path(const fs::path& file) const { return root_ / file; }

 private:
  fs::path root_;
};

TEST(ShippedProfiles, MalformedXmlGivesFileLineColumn) {
  const ShippedProfiles profiles;
  const fs::path prf = "bitfeed/profile/bitfeed.prf.xml";
  const int line = profiles.edit(prf, "<value>100</value>", "<value>100</valu>");
  // Column 17 is the name inside the end tag: an indent of four, then the twelve characters
  // <value>100</, then the name. The expected text is the whole message, so the path, line and
  // column are checked along with the words.
  EXPECT_EQ(profiles.load_error(), profiles.path(prf).string() + ":" + std::to_string(line) +
                                       ":17: malformed XML: </valu> where </value> was expected");
}

TEST(ShippedProfiles, ProfileFaultsNameThePropertyOrPort) {
  struct Case {
    const char* file;
    const char* from;
    const char* to;
    const char* what;
  };
  // Each edit leaves the XML well-formed, so the fault is one of meaning: 2000 lies above the
  // property's own maximum of 1024, while -40000 does not even fit 16 bits, whose lowest value is
  // -32768. No replacement contains a newline, so the fault stays on the line that edit returns.
  const std::vector<Case> cases = {
      {"wavemold/profile/wavemold.prf.xml", "<value>8</value>", "<value>2000</value>",
       "property interpol_fac: default value 2000 is outside 0..1024"},
      {"wavemold/profile/wavemold.prf.xml", "<value>-2047</value>", "<value>low</value>",
       "default value of min \"low\" is not a 16-bit integer"},
      {"bitfeed/profile/bitfeed.prf.xml", "type=\"short\"", "type=\"long\"",
       "property delay is not of type short or string"},
      {"bitfeed/profile/bitfeed.prf.xml", "<range min=\"-32768\"", "<range min=\"-40000\"",
       "range min of delay \"-40000\" is not a 16-bit integer"},
      {"bitfeed/profile/bitfeed.prf.xml", "<range min=\"-32768\" max=\"32767\"",
       "<range min=\"200\" max=\"100\"", "property delay: range min is above range max"},
      {"bitfeed/profile/bitfeed.prf.xml", "value=\"1\"/>", "value=\"one\"/>",
       "enumeration zero packets of type_of_output \"one\" is not a 16-bit integer"},
      {"bitfeed/profile/bitfeed.prf.xml", "label=\"bit frames\" ", "",
       "<enumeration> has no label attribute"},
      {"wavemold/profile/wavemold.scd.xml", "usesname=\"samplesOut\"", "usesname=\"dataIn\"",
       "port dataIn declared twice"},
      {"waveforms/bitchain.sad.xml", "<providesidentifier>in<", "<providesidentifier>input<",
       "unknown provides port \"input\" of symdump1"},
      {"wavemold/profile/wavemold.spd.xml", "<processor name=\"x86\"/>",
       "<processor name=\"x86 \"/>",
       "<processor> name \"x86 \" holds a blank or a character that is not printable"},
      {"wavemold/profile/wavemold.spd.xml", "<os name=\"Linux\"/>", "<os/>",
       "<os> has no name attribute"},
      {"wavemold/profile/wavemold.spd.xml", "DCE:31db2bca-27f2-4752-87b0-0ab79f935e38",
       "DCE:7c41e0d2-93b8-4f0a-a1de-5e2f6c8b1a02",
       "implementation DCE:7c41e0d2-93b8-4f0a-a1de-5e2f6c8b1a02 declared twice"},
      {"waveforms/bitchain.sad.xml", "<componentplacement>",
       "<hostcollocation><hostcollocation/></hostcollocation><componentplacement>",
       "unsupported <hostcollocation> in a <hostcollocation>"},
      {"symdump/profile/symdump.spd.xml", "<localfile name=\"symdump\"/>",
       "<localfile name=\"../symdump\"/>",
       "executable \"../symdump\" must be a program name, not a path"},
  };
  for (const auto& c : cases) {
    // A new copy for each case, because a load stops at its first fault and an earlier edit left
    // in place could hide the one being tested.
    const ShippedProfiles fresh;
    const int line = fresh.edit(c.file, c.from, c.to);
    EXPECT_EQ(fresh.load_error(),
              fresh.path(c.file).string() + ":" + std::to_string(line) + ": " + c.what)
        << c.file << ": " << c.to;
  }
}

// The selector's named values reach the page as a choice instead of a number box.
TEST(ShippedProfiles, EnumerationsAreReadInOrder) {
  // Nothing is edited here, so the source tree is read directly instead of a copy.
  const auto assembly =
      profiles::load_assembly(fs::path(CHAIN_SOURCE_DIR) / "waveforms/bitchain.sad.xml");
  const profiles::PropertyDefinition* selector = nullptr;
  // The instances are bound by reference: selector is used after the loop, and a pointer into a
  // loop copy would dangle by then.
  for (const auto& instance : assembly.instances)
    if (const auto* p = instance.package.find_property("type_of_output")) selector = p;
  ASSERT_NE(selector, nullptr);
  ASSERT_EQ(selector->enumerations.size(), 2u);
  EXPECT_EQ(selector->enumerations[0].label, "bit frames");
  EXPECT_EQ(selector->enumerations[0].value, 0);
  EXPECT_EQ(selector->enumerations[1].label, "zero packets");
  EXPECT_EQ(selector->enumerations[1].value, 1);
  for (const auto& instance : assembly.instances) {
    // delay has a range but no named values, and must come out with an empty list.
    if (const auto* p = instance.package.find_property("delay")) {
      EXPECT_TRUE(p->enumerations.empty());
    }
  }
}

// ---- names in the domain roots --------------------------------------------------

// A waveform of one's own in a folder of its own ("home"), naming the shipped
// components of a domain (the copy of ShippedProfiles) by '/'-names.
class OwnWaveform {
 public:
  OwnWaveform() : home_(support::make_temp_directory("own-waveform")) {
    fs::copy_file(fs::path(CHAIN_SOURCE_DIR) / "waveforms/fanout.sad.xml", sad());
  }
  ~OwnWaveform() { fs::remove_all(home_); }

  fs::path sad() const { return home_ / "mine.sad.xml"; }
  const fs::path& home() const { return home_; }
  // The copied components are the only root, with the origin test that shows up in the messages.
  // The waveform's own folder is not a root.
  profiles::DomainRoots roots() const { return profiles::DomainRoots({{domain.path(""), "test"}}); }

  int edit(const std::string& from, const std::string& to) const {
    std::ifstream in(sad());
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    const auto at = text.find(from);
    // As in ShippedProfiles, a text that is not found throws, so a case cannot pass or fail on an
    // unedited waveform.
    if (at == std::string::npos) throw std::runtime_error("not in the SAD: " + from);
    text.replace(at, from.size(), to);
    std::ofstream(sad()) << text;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
  }

  std::string load_error() const {
    try {
      // The roots have to be passed here, since the waveform names its components by '/'-names and
      // none of them lie beside it.
      profiles::load_assembly(sad(), roots());
      return "";
    } catch (const profiles::ProfileError& error) {
      return error.what();
    }
  }

  // Public so that tests can break the components as well as the waveform. Even a const
  // OwnWaveform allows this, because edit is const and changes files on disk, not the object.
  // Being declared before home_, it is built first and destroyed last.
  ShippedProfiles domain;

 private:
  fs::path home_;
};

TEST(DomainNames, AWaveformAnywhereUsesTheDomainsComponents) {
  const OwnWaveform own;
  const auto assembly = profiles::load_assembly(own.sad(), own.roots());
  ASSERT_EQ(assembly.instances.size(), 5u);
  EXPECT_EQ(assembly.connections.size(), 4u);
  // The lookup is by usage name, so the second of the instances sharing the wavemold package can
  // be told apart.
  const auto* second = assembly.find_instance("wavemold2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->package.executable, "wavemold");
  ASSERT_NE(second->package.find_property("interpol_fac"), nullptr);
  EXPECT_EQ(second->package.find_port("samplesOut")->uses, true);

  // The domain's own file is the one read: its default is what an instance gets.
  own.domain.edit("symdump/profile/symdump.scd.xml", "providesname=\"in\"",
                  "providesname=\"input\"");
  // The waveform still connects to in, which the edited copy no longer provides. The fault proves
  // that the component was read from the test's root and not from the source tree, whose file is
  // unchanged.
  EXPECT_NE(own.load_error().find("unknown provides port \"in\" of symdump1"), std::string::npos)
      << own.load_error();
}

TEST(DomainNames, NamesOutsideTheRootsAreRefusedByName) {
  struct Case {
    const char* name;
    std::string from, to;
    std::function<std::string(const OwnWaveform&)> what;
  };
  // Takes own as a parameter because each case below works in new temporary folders, so the text
  // cannot be built in advance.
  const auto searched = [](const OwnWaveform& own) {
    return own.domain.path("").string() + " (test)";
  };
  // Three outcomes are told apart. /etc/passwd is looked up inside the root, where there is no
  // such file, so the places searched are listed. A '/'-name with too many .. steps is refused for
  // its spelling. A relative name is judged by the folder it would leave.
  const std::vector<Case> cases = {
      {"a host path", "/bitfeed/profile/bitfeed.spd.xml", "/etc/passwd",
       [&](const OwnWaveform& own) {
         return "\"/etc/passwd\" names no file in the domain roots; searched " + searched(own);
       }},
      {"a climb out of the root", "/bitfeed/profile/bitfeed.spd.xml", "/../../../etc/passwd",
       [](const OwnWaveform&) {
         return std::string(
             "\"/../../../etc/passwd\" names a file outside the domain roots: the "
             "name climbs out of the domain root with \"..\"");
       }},
      {"a relative climb from the SAD's own folder", "/bitfeed/profile/bitfeed.spd.xml",
       "../../etc/passwd",
       [](const OwnWaveform& own) {
         // A relative name starts from the SAD's folder, and as this SAD lies in no root, that
         // folder is the limit. The message therefore names home, in its resolved form.
         return "\"../../etc/passwd\" names a file outside the domain root " +
                fs::canonical(own.home()).string();
       }},
      {"a component that is nowhere", "/symdump/profile/symdump.spd.xml",
       "/printer/profile/printer.spd.xml",
       [&](const OwnWaveform& own) {
         return "\"/printer/profile/printer.spd.xml\" names no file in the domain roots; "
                "searched " +
                searched(own);
       }},
  };
  for (const auto& c : cases) {
    const OwnWaveform own;
    const int line = own.edit(c.from, c.to);
    // The fault is placed in the waveform, at the line of the edited name, because that is where
    // the name is written.
    EXPECT_EQ(own.load_error(),
              own.sad().string() + ":" + std::to_string(line) + ": " + c.what(own))
        << c.name;
  }
  // A package found in a root reads its own files inside that root only.
  const OwnWaveform own;
  // Three steps up from bitfeed/profile pass bitfeed and the root and end one folder above it; two
  // steps would still land in the root. Here the name is written in the package file, so the fault
  // is placed there and not in the waveform.
  const int line = own.domain.edit("bitfeed/profile/bitfeed.spd.xml", "bitfeed.prf.xml",
                                   "../../../bitfeed.prf.xml");
  EXPECT_EQ(own.load_error(), own.domain.path("bitfeed/profile/bitfeed.spd.xml").string() + ":" +
                                  std::to_string(line) +
                                  ": \"../../../bitfeed.prf.xml\" names a file outside the domain "
                                  "root " +
                                  fs::canonical(own.domain.path("")).string());
}

// A check reports every fault, each once: what depends on a broken package
// (its placement, its connections, the controller) is left out quietly.
TEST(DomainNames, EveryFaultOfAWaveformIsReportedOnce) {
  const ShippedProfiles profiles;
  const fs::path sad = profiles.path("waveforms/bitchain.sad.xml");
  // An empty list of roots is enough, since this waveform names its components relative to its own
  // file. The variable profiles does not get in the way of the namespace: a name before :: is
  // looked up among namespaces and types only.
  const profiles::DomainRoots roots({});
  // Run before the edits, to show that the shipped waveform has no faults of its own and that
  // those found below come from the test.
  EXPECT_EQ(profiles::assembly_faults(sad, roots), std::vector<std::string>{});

  const fs::path prf = "bitfeed/profile/bitfeed.prf.xml";
  // This breaks the whole bitfeed package. Its instance and connection then cannot be checked
  // either, and the exact list expected below shows that they add no faults.
  const int prf_line = profiles.edit(prf, "<value>100</value>", "<value>100</valu>");
  const int property_line =
      profiles.edit("waveforms/bitchain.sad.xml", "DCE:9c88f096-34bc-11de-93cb-000c29aafdf2",
                    "DCE:00000000-0000-0000-0000-000000000000");
  // edit returns the line of </connections>, where the new connection begins; usesidentifier,
  // which holds the faulty port, comes two lines further down, hence the 2 added at the end. The
  // insertion adds ten lines and is made last, so the property line taken above it remains
  // correct. Both ends are symdump1, which provides in but has no uses port out.
  const int port_line = profiles.edit("waveforms/bitchain.sad.xml", "</connections>",
                                      R"(<connectinterface id="printer_to_itself">
      <usesport>
        <usesidentifier>out</usesidentifier>
        <componentinstantiationref refid="DCE:5e0c2a71-8b3d-4f69-b2a4-0c7d9e1f3a13"/>
      </usesport>
      <providesport>
        <providesidentifier>in</providesidentifier>
        <componentinstantiationref refid="DCE:5e0c2a71-8b3d-4f69-b2a4-0c7d9e1f3a13"/>
      </providesport>
    </connectinterface>
  </connections>)") + 2;
  const std::string at = sad.string() + ":";
  // The order counts too: the package fault comes first, then the property in the placement, then
  // the connection.
  const std::vector<std::string> expected = {
      profiles.path(prf).string() + ":" + std::to_string(prf_line) +
          ":17: malformed XML: </valu> where </value> was expected",
      at + std::to_string(property_line) +
          ": unknown property id DCE:00000000-0000-0000-0000-000000000000 for wavemold",
      at + std::to_string(port_line) + ": unknown uses port \"out\" of symdump1",
  };
  profiles::Assembly partial;
  EXPECT_EQ(profiles::assembly_faults(sad, roots, &partial), expected);
  // Of three instances, bitfeed1 is lost with its package and wavemold1 with its unknown property.
  // The bad connection does not cost symdump1 its place.
  EXPECT_EQ(partial.instances.size(), 1u) << "only the printer placed whole";
  EXPECT_EQ(profiles.load_error(), expected[0]) << "a load stops at the first";
  EXPECT_EQ(profiles::assembly_faults(profiles.path("waveforms/none.sad.xml"), roots),
            std::vector<std::string>{profiles.path("waveforms/none.sad.xml").string() +
                                     ":0: file not found"});
}

// Placement matches a node's processor and OS against these, and keeps a
// hostcollocation's members on one node.
TEST(ShippedProfiles, ImplementationsAndHostCollocationsAreRead) {
  const ShippedProfiles profiles;
  // The group opens before the first placement in the file, and the next edit closes it just
  // before bitfeed's.
  profiles.edit("waveforms/bitchain.sad.xml", "<componentplacement>",
                "<hostcollocation name=\"printing\"><componentplacement>");
  // The closing tag alone would match the first placement and end the group too early, so the
  // search text runs on to bitfeed's reference. It includes line breaks and indents, so it must
  // follow the layout of the shipped file exactly.
  profiles.edit("waveforms/bitchain.sad.xml",
                "</componentplacement>\n    <componentplacement>\n"
                "      <componentfileref refid=\"bitfeed_spd\"/>",
                "</componentplacement></hostcollocation>\n    <componentplacement>\n"
                "      <componentfileref refid=\"bitfeed_spd\"/>");
  const auto assembly = profiles::load_assembly(profiles.path("waveforms/bitchain.sad.xml"));
  std::map<std::string, std::string> collocation;
  for (const auto& instance : assembly.instances)
    collocation[instance.usage_name] = instance.collocation;
  // An instance outside a group has an empty collocation, as bitfeed1 does. Comparing whole maps
  // also catches an instance missing or added.
  EXPECT_EQ(collocation,
            (std::map<std::string, std::string>{
                {"symdump1", "printing"}, {"wavemold1", "printing"}, {"bitfeed1", ""}}));

  // A reference into assembly, which must therefore outlive it.
  const auto& shaper = assembly.find_instance("wavemold1")->package;
  ASSERT_EQ(shaper.implementations.size(), 2u);
  EXPECT_EQ(shaper.executable, "wavemold");
  struct Case {
    const char* processor;
    const char* os;
    const char* implementation;  // nullptr: none runs there
  };
  // Processor and OS must both match: x86_64 with FreeBSD gets nothing although the processor is
  // one of those named, and aarch64 gets nothing although the OS is.
  const Case cases[] = {{"x86_64", "Linux", "DCE:7c41e0d2-93b8-4f0a-a1de-5e2f6c8b1a02"},
                        {"x86", "Linux", "DCE:31db2bca-27f2-4752-87b0-0ab79f935e38"},
                        {"aarch64", "Linux", nullptr},
                        {"x86_64", "FreeBSD", nullptr}};
  for (const auto& c : cases) {
    const auto* found = profiles::implementation_for(shaper.implementations, c.processor, c.os);
    if (c.implementation == nullptr) {
      EXPECT_EQ(found, nullptr) << c.processor << " " << c.os;
    } else {
      ASSERT_NE(found, nullptr) << c.processor << " " << c.os;
      EXPECT_EQ(found->id, c.implementation);
    }
  }
  // The needs of the implementations are joined with or, the x86_64 one first.
  EXPECT_EQ(profiles::needs_text(shaper.implementations), "x86_64 Linux or x86 Linux");
  // The two empty lists name no processor and no OS, which places no limit on the node instead of
  // ruling out every one.
  const profiles::Implementation anywhere{"DCE:any", "wavemold", {}, {}};
  EXPECT_TRUE(anywhere.runs_on("sparc", "Solaris")) << "none named: any";
  EXPECT_EQ(anywhere.needs(), "any processor any OS");
}

}  // namespace
