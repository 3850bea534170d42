// The whole chain deployed the way a deployer does it: launch, resolve,
// configure, connect, start; the printed lines are checked against the
// reference shaping of what bitfeed sends.
#include <algorithm>

#include "tests/support/component_fixture.h"
#include "tests/support/expected_frames.h"
#include "tests/support/property_ids.h"
#include "tests/support/sample_lines.h"

namespace {

using namespace testing_support;


// The printed lines of bits at the shipped levels and 8 samples per bit.
std::vector<std::string> expected_lines(const std::vector<std::uint8_t>& bits) {
  return shaped_lines(bits, 2047, -2047, 8);
}

class ChainTest : public ComponentTest {};

TEST_F(ChainTest, OneBitFrameThenZeroPacketsEndToEnd) {
  Launched printer = launch("symdump");
  Launched shaper = launch("wavemold");
  Launched feed = launch("bitfeed");
  for (auto* component : {&printer, &shaper, &feed}) component->resource->initialize();

  feed.resource->configure(
      properties({short_property(kDelay, 30000), short_property(kTypeOfOutput, 0)}));
  CORBA::Object_var printer_in = printer.resource->getPort("in");
  CORBA::Object_var shaper_in = shaper.resource->getPort("dataIn");
  connect(shaper.resource, "samplesOut", printer_in, "wavemold-to-symdump");
  connect(feed.resource, "dataOut", shaper_in, "bitfeed-to-wavemold");
  for (auto* component : {&printer, &shaper, &feed}) component->resource->start();

  const auto frame_lines = expected_lines(expected_bit_frame());
  ASSERT_EQ(frame_lines.size(), 40480u);
  ASSERT_TRUE(printer.process->wait_for_sample_lines(40480));
  feed.resource->stop();  // during its 30 s pause: exactly one frame went through
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sample_lines(printer.process->out_lines()), frame_lines);

  feed.resource->configure(properties({short_property(kTypeOfOutput, 1)}));
  feed.resource->start();
  ASSERT_TRUE(printer.process->wait_for_sample_lines(40480 + 3 * 544));
  feed.resource->stop();
  for (auto* component : {&feed, &shaper}) EXPECT_EQ(release(*component), 0) << component->name;
  // The printer is released only once what reached its port is printed: a
  // release cuts the packet in progress, which is not what this test is about.
  for (std::size_t printed = 0; printed != printer.process->out_line_count();) {
    printed = printer.process->out_line_count();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(release(printer), 0) << printer.name;
  const auto lines = sample_lines(printer.process->out_lines());
  ASSERT_EQ((lines.size() - 40480) % 544, 0u) << "whole zero packets only";
  const auto zero_lines = expected_lines(std::vector<std::uint8_t>(68, 0));
  for (std::size_t at = 40480; at < lines.size(); at += 544) {
    ASSERT_TRUE(
        std::equal(zero_lines.begin(), zero_lines.end(), lines.begin() + static_cast<long>(at)))
        << "zero packet at line " << at;
  }
}

}  // namespace
