// The symdump program through real CORBA: the test pushes sample packets into
// "in" and reads the printed lines.
#include <algorithm>

#include "tests/support/component_fixture.h"
#include "tests/support/sample_lines.h"

namespace {

using namespace testing_support;

// Each test gets a symdump process of its own, so line counts start from nothing; data_in_ is the
// typed reference through which the tests push.
class SymdumpTest : public ComponentTest {
 protected:
  void SetUp() override {
    printer_ = launch("symdump");
    // A fatal failure in SetUp makes gtest skip the test body, which would otherwise call through
    // a nil reference.
    ASSERT_FALSE(CORBA::is_nil(printer_.resource));
    CORBA::Object_var input = printer_.resource->getPort("in");
    data_in_ = standardInterfaces::realShort::_narrow(input);
  }
  void TearDown() override {
    // A limit of zero just asks whether the program has already ended; one still running must end
    // with status 0 on release.
    if (!printer_.process->wait_exit(0ms)) {
      EXPECT_EQ(release(printer_), 0);
    }
  }

  // Waits until `count` sample lines have been printed.
  std::vector<std::string> printed(std::size_t count) {
    // Printing happens in another process, so the lines have to be awaited before they are
    // compared.
    printer_.process->wait_for_sample_lines(count);
    return sample_lines(printer_.process->out_lines());
  }

  Launched printer_;
  standardInterfaces::realShort_var data_in_;
};

TEST_F(SymdumpTest, OneLinePerSampleNumberedFromZeroInEveryPacket) {
  data_in_->pushPacket(short_packet({5, -7, 300}));
  data_in_->pushPacket(short_packet({}));
  // The two ends of the 16-bit range, to show that the sign survives. The empty packet before it
  // adds no line, hence 3 + 0 + 2 = 5 in all.
  data_in_->pushPacket(short_packet({-32768, 32767}));
  EXPECT_EQ(printed(5), (std::vector<std::string>{"Symbol 0: 5", "Symbol 1: -7", "Symbol 2: 300",
                                                  "Symbol 0: -32768", "Symbol 1: 32767"}));
  EXPECT_EQ(printer_.process->out_lines().front(),
            "Identifier - DCE:" + printer_.name + "  Label - " + printer_.name);
}

TEST_F(SymdumpTest, PacketsBeyond65535SamplesPrintWhole) {
  std::vector<std::int16_t> samples(70000);
  // The cast wraps the product into 16 bits: sample 5000 is 65000, which becomes -536.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 13);
  data_in_->pushPacket(short_packet(samples));
  data_in_->pushPacket(short_packet({9}));
  const auto lines = printed(70001);
  ASSERT_EQ(lines.size(), 70001u);
  // 65536 x 13 wraps to 0, the same value as sample 0, so it is the number 65536 in the text that
  // shows the index did not wrap.
  EXPECT_EQ(lines[65536], "Symbol 65536: " + std::to_string(static_cast<std::int16_t>(65536 * 13)));
  EXPECT_EQ(lines[69999], "Symbol 69999: " + std::to_string(samples[69999]));
  EXPECT_EQ(lines[70000], "Symbol 0: 9");
}

TEST_F(SymdumpTest, ConfigureListsIdsAtDebugLevelZeroAndRaisesNothing) {
  printer_.resource->configure(CF::Properties());
  printer_.resource->configure(properties({short_property("DCE:b", 1), long_property("DCE:a", 2)}));
  // Five lines: the identifier line from the launch, "props length : 0" for the empty call, then a
  // length and two ids for the second. The comparison skips the first of them.
  ASSERT_TRUE(printer_.process->wait_for_out_lines(5));
  const auto lines = printer_.process->out_lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"props length : 0", "props length : 2", "Property id : DCE:b",
                                      "Property id : DCE:a"}));
  CF::Properties all;
  // An empty list asks query for every property the component has.
  printer_.resource->query(all);
  ASSERT_EQ(all.length(), 1u) << "no properties but the statistics of \"in\"";
  EXPECT_STREQ(all[0].id.in(), "port_statistics::in");
  // The _var would release the reference if getPort returned one after all.
  EXPECT_THROW(CORBA::Object_var p = printer_.resource->getPort("dataIn"),
               CF::PortSupplier::UnknownPort);
}

}  // namespace
