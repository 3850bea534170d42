// The property table in one process: configure on one thread while another
// reads the values as the processing thread does.
#include "framework/property_table.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "tests/support/corba_client.h"

namespace {

using namespace testing_support;

constexpr sca::PropertyDescriptor kRows[] = {
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1001", "level", 0, -32768, 32767, "", ""},
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1002", "mirror", 0, -32768, 32767, "", ""},
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1003", "next", 1, -32768, 32767, "", ""},
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1004", "small", 2, -100, 32767, "", ""},
};

// One configure sets level n, mirror -n, next n + 1 and small n + 2, so any
// read that mixes two configures breaks one of these relations.
CF::Properties related_values(CORBA::Short n) {
  return properties({short_property(kRows[0].id, n),
                     short_property(kRows[1].id, static_cast<CORBA::Short>(-n)),
                     short_property(kRows[2].id, static_cast<CORBA::Short>(n + 1)),
                     short_property(kRows[3].id, static_cast<CORBA::Short>(n + 2))});
}

class PropertyTableTest : public ::testing::Test {
 protected:
  PropertyTableTest() {
    for (std::size_t i = 0; i < std::size(kRows); ++i) table.bind(kRows[i], members[i]);
  }
  std::array<CORBA::Short, 4> read() const {
    return table.read_together([this] {
      return std::array{sca::snapshot(members[0]), sca::snapshot(members[1]),
                        sca::snapshot(members[2]), sca::snapshot(members[3])};
    });
  }

  sca::PropertyTable table;
  std::array<sca::PropertyValue, 4> members;
};

TEST_F(PropertyTableTest, EveryReadSeesTheValuesOfOneConfigureWhole) {
  std::atomic<bool> done{false};
  std::thread configurer([&] {
    for (int n = 0; n < 20000; ++n) table.configure(related_values(static_cast<CORBA::Short>(n)));
    done = true;
  });
  long reads = 0, mixed = 0;
  while (!done) {
    const auto [level, mirror, next, small] = read();
    ++reads;
    if (mirror != -level || next != level + 1 || small != level + 2) ++mixed;
  }
  configurer.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 100);
  EXPECT_EQ(read(), (std::array<CORBA::Short, 4>{19999, -19999, 20000, 20001}));
}

TEST_F(PropertyTableTest, ARefusedValueLeavesItsMemberAndTheRestApplyTogether) {
  CF::Properties props = related_values(7);
  props[3].value <<= static_cast<CORBA::Short>(-101);  // below the row's range
  EXPECT_THROW(table.configure(props), CF::PropertySet::PartialConfiguration);
  EXPECT_EQ(read(), (std::array<CORBA::Short, 4>{7, -7, 8, 2}));
  EXPECT_THROW(table.configure(properties({short_property(kRows[3].id, -200)})),
               CF::PropertySet::InvalidConfiguration);
  EXPECT_EQ(read(), (std::array<CORBA::Short, 4>{7, -7, 8, 2})) << "nothing applied";
}

}  // namespace
