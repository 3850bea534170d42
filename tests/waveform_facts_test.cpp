// What is written down twice is held together: the servants' property rows
// against the shipped PRF files, and the waveform's facts against the
// components' own packets, lines and properties.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bitfeed/frame.h"
#include "bitfeed/help.h"
#include "bitfeed/properties.h"
#include "framework/standard_interfaces.h"
#include "profiles/domain_profiles.h"
#include "symdump/help.h"
#include "symdump/sample_lines.h"
#include "tests/support/expected_frames.h"
#include "waveform/assembly_facts.h"
#include "waveform/facts.h"
#include "waveform/sample_line.h"
#include "wavemold/properties.h"

namespace {

namespace fs = std::filesystem;

// Compares compiled constants and property tables with the XML that ships beside them, entirely
// in-process. The shipped assembly is parsed once and shared as const; expect_profile_matches
// takes values from its packages, while prf_descriptions reads the description texts from the PRF
// a second time. The later tests pin the waveform constants to literal numbers as well as to each
// other, so changing a value means changing it here too. Tests that apply settings work on a copy
// or on a freshly loaded assembly, which keeps the cases independent.
fs::path source_dir() { return CHAIN_SOURCE_DIR; }

// The function-local static is parsed on the first call and kept until the program ends. Callers
// get a const reference, so a test that wants to alter the assembly has to copy it first.
const profiles::Assembly& shipped_assembly() {
  static const auto assembly =
      profiles::load_assembly(source_dir() / "waveforms" / "bitchain.sad.xml");
  return assembly;
}

// Scans the instances in order and returns the first whose package has that name. The reference
// points into the static assembly and so stays valid for the whole run. An unknown name throws,
// since there is no package to refer to.
const profiles::ComponentPackage& package_of(const std::string& name) {
  for (const auto& instance : shipped_assembly().instances)
    if (instance.package.name == name) return instance.package;
  throw std::out_of_range("no package " + name + " in the shipped waveform");
}

// Property id -> <description> text, read from the PRF itself (the launcher's
// loader has no use for descriptions).
std::map<std::string, std::string> prf_descriptions(const fs::path& prf) {
  tinyxml2::XMLDocument document;
  // EXPECT is used because the fatal ASSERT macros need a function returning void. If no root
  // element results, the map comes back empty and the caller's lookup by id reports the missing
  // row.
  EXPECT_EQ(document.LoadFile(prf.c_str()), tinyxml2::XML_SUCCESS) << prf;
  std::map<std::string, std::string> descriptions;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr) return descriptions;
  for (auto* simple = root->FirstChildElement("simple"); simple != nullptr;
       simple = simple->NextSiblingElement("simple")) {
    const auto* description = simple->FirstChildElement("description");
    // GetText returns null for an element without text, and a std::string must not be assigned a
    // null pointer. A missing and an empty description therefore both become "".
    descriptions[simple->Attribute("id")] =
        description != nullptr && description->GetText() != nullptr ? description->GetText() : "";
  }
  return descriptions;
}

// Table is deduced, so std::size sees the real number of rows. An ASSERT in here returns from this
// helper alone: after a mismatch in one component, the calling test still goes on to the next.
template <class Table>
void expect_profile_matches(const char* component, const Table& table) {
  const auto& package = package_of(component);
  const auto descriptions = prf_descriptions(source_dir() / component / "profile" /
                                             (std::string(component) + ".prf.xml"));
  // Fatal, because the loop runs to the table's length and uses the same index on
  // package.properties.
  ASSERT_EQ(package.properties.size(), std::size(table)) << component;
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const sca::PropertyDescriptor& row = table[i];
    const profiles::PropertyDefinition& def = package.properties[i];
    const std::string where = std::string(component) + " property " + std::to_string(i);
    // Rows are paired by position, so two properties swapped in the PRF fail even though both sets
    // hold the same ids.
    EXPECT_EQ(def.id, row.id) << where << ": in member order";
    EXPECT_EQ(def.name, row.name) << where;
    EXPECT_EQ(def.value, row.initial) << where << ": default";
    EXPECT_EQ(def.lowest, row.lowest) << where << ": range min";
    EXPECT_EQ(def.highest, row.highest) << where << ": range max";
    EXPECT_EQ(def.units, row.units) << where << ": units";
    const auto description = descriptions.find(row.id);
    // Stops before an end iterator is dereferenced on the next line.
    ASSERT_NE(description, descriptions.end()) << where;
    EXPECT_EQ(description->second, row.description) << where << ": description";
  }
}

// The identifiers the tests take from the descriptors, written out here once.
TEST(ServantProperties, IdentifiersAreTheComponents) {
  struct Row {
    // A span drops the table's length from its type, so both components' tables fit in one column.
    std::span<const sca::PropertyDescriptor> table;
    std::size_t member;  // simple_<member>_value
    const char* id;
    const char* name;
  };
  const Row rows[] = {
      {bitfeed::kProperties, 0, "DCE:3f6def6c-1395-11de-93ca-000c29aafdf2", "delay"},
      {bitfeed::kProperties, 1, "DCE:edd2992e-3a17-11de-93cb-000c29aafdf2", "type_of_output"},
      {wavemold::kProperties, 0, "DCE:91b6c8c8-34bc-11de-93cb-000c29aafdf2", "max"},
      {wavemold::kProperties, 1, "DCE:9c88f096-34bc-11de-93cb-000c29aafdf2", "min"},
      {wavemold::kProperties, 2, "DCE:9abd2ccc-34c7-11de-93cb-000c29aafdf2", "sign"},
      {wavemold::kProperties, 3, "DCE:a44ab84a-34c7-11de-93cb-000c29aafdf2", "interpol_fac"},
  };
  for (const Row& row : rows) {
    // Guards the indexing below; a table that has become too short ends the test instead of being
    // read past its end.
    ASSERT_LT(row.member, row.table.size()) << row.name;
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(row.table[row.member].id, row.id) << row.name;
    EXPECT_STREQ(row.table[row.member].name, row.name) << row.id;
  }
}

TEST(ServantProperties, MatchTheShippedProfiles) {
  expect_profile_matches("wavemold", wavemold::kProperties);
  expect_profile_matches("bitfeed", bitfeed::kProperties);
  EXPECT_TRUE(package_of("symdump").properties.empty()) << "the printer has no properties";
}

TEST(WaveformFacts, PacketsAreTheGenerators) {
  // fill_bit_frame receives nothing but a pointer, so the buffer must already have the full frame
  // length.
  std::vector<std::uint8_t> frame(waveform::kFrameLength);
  bitfeed::fill_bit_frame(frame.data());
  EXPECT_EQ(frame, testing_support::expected_bit_frame()) << "the frame the facts describe";
  EXPECT_EQ(waveform::PREAMBLE_LENGTH, 4992u);
  EXPECT_EQ(waveform::BST_LENGTH, 68u);
  EXPECT_EQ(waveform::kZeroPacketLength, 68u);
}

// The numbers the component help and the generator's property rows quote are
// the facts' own.
TEST(WaveformFacts, HelpTextsQuoteTheFacts) {
  const std::string summary = bitfeed::kHelp.summary;
  for (const std::size_t fact : {waveform::kFrameLength, waveform::PREAMBLE_LENGTH,
                                 waveform::BST_LENGTH, waveform::kZeroPacketLength})
    EXPECT_NE(summary.find(std::to_string(fact)), std::string::npos) << fact << " in " << summary;
  const std::string selector = bitfeed::kProperties[1].description;
  // The unit is part of the searched text: the description has to contain "68 bits" and "4992
  // ones", not just the bare numbers.
  EXPECT_NE(selector.find(std::to_string(waveform::kZeroPacketLength) + " bits"), std::string::npos)
      << selector;
  EXPECT_NE(selector.find(std::to_string(waveform::PREAMBLE_LENGTH) + " ones"), std::string::npos)
      << selector;
  const std::string printer = symdump::kHelp.summary;
  // The help must spell the line format with the literal placeholders <index> and <value> around
  // the same prefix and separator that the facts define.
  EXPECT_NE(printer.find(std::string(waveform::kSampleLinePrefix) + "<index>" +
                         std::string(waveform::kSampleLineSeparator) + "<value>"),
            std::string::npos)
      << printer;
}

TEST(WaveformFacts, SampleLineIsThePrintersOwn) {
  symdump::SampleLines lines;
  // The two constructor arguments may be evaluated in either order, so data() has to give the same
  // address before and after format().
  const std::string first(lines.data(), lines.format(-7));
  EXPECT_EQ(first, "Symbol 0: -7\n");
  EXPECT_EQ(first, waveform::sample_line(0, -7) + "\n");
  EXPECT_TRUE(first.starts_with(waveform::kFirstSampleLinePrefix)) << first;
  EXPECT_TRUE(waveform::is_sample_line(first)) << first;
  // format() leaves the index alone and next() advances it: the first line had index 0, and ten
  // steps later the line says 10.
  for (int i = 0; i < 10; ++i) lines.next();
  const std::string later(lines.data(), lines.format(300));
  EXPECT_EQ(later, "Symbol 10: 300\n");
  EXPECT_EQ(later, waveform::sample_line(10, 300) + "\n");
  EXPECT_TRUE(waveform::is_sample_line(later)) << later;
  EXPECT_FALSE(later.starts_with(waveform::kFirstSampleLinePrefix))
      << "only index 0 starts a packet";
  // A colon followed by a number is not enough to count as a sample line.
  EXPECT_FALSE(waveform::is_sample_line("props length : 0"));
}

TEST(WaveformFacts, PrinterQueueIsThePrintersPort) {
  // symdump's "in" is a realShort_p of the default capacity; the launcher's
  // end of run counts on it holding that many packets and no more.
  EXPECT_EQ(waveform::kPrinterQueuePackets, standardInterfaces_i::realShort_p::kDefaultCapacity);
}

TEST(WaveformFacts, SamplesPerBitIsTheShapersInterpolFac) {
  // The row is picked by position, so the id is checked first to show that index 3 still is the
  // intended property.
  const sca::PropertyDescriptor& row = wavemold::kProperties[3];  // simple_3_value
  EXPECT_STREQ(row.id, "DCE:a44ab84a-34c7-11de-93cb-000c29aafdf2");
  EXPECT_STREQ(row.id, waveform::kSamplesPerBitId);
  EXPECT_STREQ(row.name, "interpol_fac");
  // The default 8 stands in the servant's table, the PRF and the waveform's constant; this test
  // ties all three to the literal.
  EXPECT_EQ(row.initial, 8);
  const auto* def = package_of("wavemold").find_property(waveform::kSamplesPerBitId);
  ASSERT_NE(def, nullptr) << "the shaper's PRF has the property";
  EXPECT_EQ(def->value, waveform::kDefaultSamplesPerBit);
  EXPECT_EQ(waveform::kDefaultSamplesPerBit, 8);
}

// The samples per bit of an assembly: the shaper's PRF default, overridden by
// the SAD and by settings (the last one winning), matched by the property's
// id whatever its name.
TEST(WaveformFacts, SamplesPerBitOfAnAssembly) {
  // Settings are applied in list order. With 16 set by name and then 3 by id, the result is 3, and
  // a 0 is kept as 0 instead of falling back to the default 8.
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool rename_property;
    bool drop_shaper;
    int expected;
  };
  const Case cases[] = {
      {"the shipped waveform: the PRF default", {}, false, false, 8},
      {"one setting", {"wavemold1.interpol_fac=16"}, false, false, 16},
      {"two settings, by name and by id",
       {"wavemold1.interpol_fac=16", "wavemold1.DCE:a44ab84a-34c7-11de-93cb-000c29aafdf2=3"},
       false,
       false,
       3},
      {"set to 0", {"wavemold1.interpol_fac=0"}, false, false, 0},
      {"a shaper whose PRF names it otherwise", {"wavemold1.interpol_fac=4"}, true, false, 4},
      {"no shaper", {}, false, true, 8},
  };
  for (const Case& c : cases) {
    // A copy for each case, so settings, renames and removals reach neither the shared assembly
    // nor the next case.
    profiles::Assembly assembly = shipped_assembly();
    for (const auto& setting : c.settings) profiles::apply_setting(assembly, setting);
    auto* shaper = assembly.find_instance("wavemold1");
    ASSERT_NE(shaper, nullptr);
    // The rename comes after the settings, because those address the property as interpol_fac. The
    // id is left as it was, and the lookup under test must go by it.
    if (c.rename_property)
      for (auto& def : shaper->package.properties)
        if (def.id == waveform::kSamplesPerBitId) def.name = "samples";
    // The instance is recognised by its address inside the vector. After the erase, shaper no
    // longer points to the removed instance and must not be used.
    if (c.drop_shaper)
      std::erase_if(assembly.instances, [&](const auto& i) { return &i == shaper; });
    EXPECT_EQ(waveform::samples_per_bit(assembly), c.expected) << c.name;
  }
}

// With several shapers each printer gets its own shaper's samples per bit,
// whatever the start order.
TEST(WaveformFacts, SamplesPerBitIntoEachPrinterOfTheFanout) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool reversed;
    // The samples per bit expected at symdump1 and at symdump2.
    int first, second;
  };
  const Case cases[] = {
      {"as shipped", {}, false, 8, 4},
      {"in the other start order", {}, true, 8, 4},
      {"settings", {"wavemold2.interpol_fac=0", "wavemold1.interpol_fac=16"}, true, 16, 0},
  };
  for (const Case& c : cases) {
    profiles::Assembly assembly =
        profiles::load_assembly(source_dir() / "waveforms" / "fanout.sad.xml");
    for (const auto& setting : c.settings) profiles::apply_setting(assembly, setting);
    // Reversing the instances leaves the expected values the same, so an answer taken from an
    // instance's position would fail. In the last case wavemold1's 16 must still reach symdump1
    // and wavemold2's 0 symdump2.
    if (c.reversed) std::reverse(assembly.instances.begin(), assembly.instances.end());
    EXPECT_EQ(waveform::samples_per_bit_into(assembly, assembly.find_instance("symdump1")->id),
              c.first)
        << c.name;
    EXPECT_EQ(waveform::samples_per_bit_into(assembly, assembly.find_instance("symdump2")->id),
              c.second)
        << c.name;
    // The generator has no shaper before it, so the answer has to equal the one for the assembly
    // as a whole.
    EXPECT_EQ(waveform::samples_per_bit_into(assembly, assembly.find_instance("bitfeed1")->id),
              waveform::samples_per_bit(assembly))
        << c.name << ": nothing upstream";
  }
}

}  // namespace
