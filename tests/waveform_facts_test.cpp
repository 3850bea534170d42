// What is written down twice is held together: the servants' property rows
// against the shipped PRF files, and the launcher's facts of the waveform
// against the components' own values.
#include "chainrun/waveform_facts.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <map>
#include <string>

#include "bitfeed/frame.h"
#include "bitfeed/properties.h"
#include "framework/standard_interfaces.h"
#include "profiles/domain_profiles.h"
#include "symdump/sample_lines.h"
#include "wavemold/properties.h"

namespace {

namespace fs = std::filesystem;

fs::path source_dir() { return CHAIN_SOURCE_DIR; }

const profiles::Assembly& shipped_assembly() {
  static const auto assembly =
      profiles::load_assembly(source_dir() / "waveforms" / "bitchain.sad.xml");
  return assembly;
}

const profiles::ComponentPackage& package_of(const std::string& name) {
  for (const auto& instance : shipped_assembly().instances)
    if (instance.package.name == name) return instance.package;
  throw std::out_of_range("no package " + name + " in the shipped waveform");
}

// Property id -> <description> text, read from the PRF itself (the launcher's
// loader has no use for descriptions).
std::map<std::string, std::string> prf_descriptions(const fs::path& prf) {
  tinyxml2::XMLDocument document;
  EXPECT_EQ(document.LoadFile(prf.c_str()), tinyxml2::XML_SUCCESS) << prf;
  std::map<std::string, std::string> descriptions;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr) return descriptions;
  for (auto* simple = root->FirstChildElement("simple"); simple != nullptr;
       simple = simple->NextSiblingElement("simple")) {
    const auto* description = simple->FirstChildElement("description");
    descriptions[simple->Attribute("id")] =
        description != nullptr && description->GetText() != nullptr ? description->GetText() : "";
  }
  return descriptions;
}

template <class Table>
void expect_profile_matches(const char* component, const Table& table) {
  const auto& package = package_of(component);
  const auto descriptions = prf_descriptions(source_dir() / component / "profile" /
                                             (std::string(component) + ".prf.xml"));
  ASSERT_EQ(package.properties.size(), std::size(table)) << component;
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const sca::PropertyDescriptor& row = table[i];
    const profiles::PropertyDefinition& def = package.properties[i];
    const std::string where = std::string(component) + " property " + std::to_string(i);
    EXPECT_EQ(def.id, row.id) << where << ": in member order";
    EXPECT_EQ(def.name, row.name) << where;
    EXPECT_EQ(def.value, row.initial) << where << ": default";
    EXPECT_EQ(def.lowest, row.lowest) << where << ": range min";
    EXPECT_EQ(def.highest, row.highest) << where << ": range max";
    EXPECT_EQ(def.units, row.units) << where << ": units";
    const auto description = descriptions.find(row.id);
    ASSERT_NE(description, descriptions.end()) << where;
    EXPECT_EQ(description->second, row.description) << where << ": description";
  }
}

TEST(ServantProperties, MatchTheShippedProfiles) {
  expect_profile_matches("wavemold", wavemold::kProperties);
  expect_profile_matches("bitfeed", bitfeed::kProperties);
  EXPECT_TRUE(package_of("symdump").properties.empty()) << "the printer has no properties";
}

TEST(WaveformFacts, FrameLengthIsTheGenerators) {
  EXPECT_EQ(chainrun::waveform::kPreambleBits, bitfeed::PREAMBLE_LENGTH);
  EXPECT_EQ(chainrun::waveform::kTailBits, bitfeed::BST_LENGTH);
  EXPECT_EQ(chainrun::waveform::kFrameBits, bitfeed::kFrameLength);
  EXPECT_EQ(chainrun::waveform::kFrameBits, 5060u);
}

TEST(WaveformFacts, SampleLinePrefixIsThePrintersOwn) {
  symdump::SampleLines lines;
  const std::string first(lines.data(), lines.format(-7));
  EXPECT_EQ(first, "Symbol 0: -7\n");
  EXPECT_TRUE(first.starts_with(chainrun::waveform::kFirstSampleLinePrefix)) << first;
  EXPECT_TRUE(first.starts_with(chainrun::waveform::kSampleLinePrefix)) << first;
  for (int i = 0; i < 10; ++i) lines.next();
  const std::string later(lines.data(), lines.format(300));
  EXPECT_EQ(later, "Symbol 10: 300\n");
  EXPECT_TRUE(later.starts_with(chainrun::waveform::kSampleLinePrefix)) << later;
  EXPECT_FALSE(later.starts_with(chainrun::waveform::kFirstSampleLinePrefix))
      << "only index 0 starts a packet";
}

TEST(WaveformFacts, PrinterQueueIsThePrintersPort) {
  // symdump's "in" is a realShort_p of the default capacity; the launcher's
  // end of run counts on it holding that many packets and no more.
  EXPECT_EQ(chainrun::waveform::kPrinterQueuePackets,
            standardInterfaces_i::realShort_p::kDefaultCapacity);
}

TEST(WaveformFacts, SamplesPerBitIsTheShapersInterpolFac) {
  const std::string name(chainrun::waveform::kSamplesPerBitProperty);
  EXPECT_EQ(name, "interpol_fac");
  const sca::PropertyDescriptor* row = nullptr;
  for (const auto& r : wavemold::kProperties)
    if (r.name == name) row = &r;
  ASSERT_NE(row, nullptr) << "the shaper has a property " << name;
  EXPECT_EQ(row->initial, chainrun::waveform::kDefaultSamplesPerBit);
  const auto* def = package_of("wavemold").find_property(name);
  ASSERT_NE(def, nullptr) << "the shaper's PRF has a property " << name;
  EXPECT_EQ(def->value, chainrun::waveform::kDefaultSamplesPerBit);
  EXPECT_EQ(chainrun::waveform::kDefaultSamplesPerBit, 8);
}

}  // namespace
