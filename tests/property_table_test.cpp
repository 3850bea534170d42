// The property table in one process: configure on one thread while another
// reads the values as the processing thread does.
#include "framework/property_table.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/corba_client.h"

namespace {

using namespace testing_support;

// The third value of each row is what the member holds before any configure, and 0, 0, 1, 2 is
// exactly the set for n = 0, so a read that beats the first configure still keeps the relations.
// Only "small" has a bound tighter than a short's own, which gives the tests a short, -101, that
// can be sent and must be refused.
constexpr sca::PropertyDescriptor kRows[] = {
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1001", "level", 0, -32768, 32767, "", ""},
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1002", "mirror", 0, -32768, 32767, "", ""},
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1003", "next", 1, -32768, 32767, "", ""},
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c1004", "small", 2, -100, 32767, "", ""},
};

// One configure sets level n, mirror -n, next n + 1 and small n + 2, so any
// read that mixes two configures breaks one of these relations.
CF::Properties related_values(CORBA::Short n) {
  // The sums are done in int and cast back to a short. All four values stay in their rows' ranges
  // for n from -102 (small is -100) to 32765 (small is 32767).
  return properties({short_property(kRows[0].id, n),
                     short_property(kRows[1].id, static_cast<CORBA::Short>(-n)),
                     short_property(kRows[2].id, static_cast<CORBA::Short>(n + 1)),
                     short_property(kRows[3].id, static_cast<CORBA::Short>(n + 2))});
}

// Binds the four rows to four members, so that a test can change values through the table and look
// at the members themselves.
class PropertyTableTest : public ::testing::Test {
 protected:
  PropertyTableTest() {
    // Row i goes with member i, and read() and the tests rely on it: members_[3] is "small"
    // because kRows[3] is.
    for (std::size_t i = 0; i < std::size(kRows); ++i) table_.bind(kRows[i], members_[i]);
  }
  // All four snapshots are taken inside one read_together call. Four snapshots taken on their own
  // could have a configure land between them and give values of two different n.
  std::array<CORBA::Short, 4> read() const {
    return table_.read_together([this] {
      return std::array{sca::snapshot(members_[0]), sca::snapshot(members_[1]),
                        sca::snapshot(members_[2]), sca::snapshot(members_[3])};
    });
  }

  sca::PropertyTable table_;
  std::array<sca::PropertyMember, 4> members_;
};

TEST_F(PropertyTableTest, EveryReadSeesTheValuesOfOneConfigureWhole) {
  // Written by the configuring thread and polled by this one, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread configurer([&] {
    // The last n is 19999, whose largest value is 20001, so no row refuses anything. An exception
    // thrown here would leave the thread's function and end the whole test program.
    for (int n = 0; n < 20000; ++n) table_.configure(related_values(static_cast<CORBA::Short>(n)));
    done = true;
  });
  long reads = 0, mixed = 0;
  while (!done) {
    const auto [level, mirror, next, small] = read();
    ++reads;
    // A read that took level 5 from one configure and mirror -4 from the one before is counted
    // here. Counting, instead of expecting on each pass, keeps the loop tight and gives one
    // failure message at the end.
    if (mirror != -level || next != level + 1 || small != level + 2) ++mixed;
  }
  // The thread uses table_ and done by reference, so it must end before this function returns.
  configurer.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  // Without a fair number of reads during the configures, zero mixed ones would prove little.
  EXPECT_GT(reads, 100);
  EXPECT_EQ(read(), (std::array<CORBA::Short, 4>{19999, -19999, 20000, 20001}));
}

TEST_F(PropertyTableTest, ARefusedValueLeavesItsMemberAndTheRestApplyTogether) {
  CF::Properties props = related_values(7);
  // Replaces the 9 that related_values(7) put there. The other three values are still good, so the
  // exception is the partial one, and small keeps the 2 it had from its row.
  props[3].value <<= static_cast<CORBA::Short>(-101);  // below the row's range
  EXPECT_THROW(table_.configure(props), CF::PropertySet::PartialConfiguration);
  EXPECT_EQ(read(), (std::array<CORBA::Short, 4>{7, -7, 8, 2}));
  // The only value sent is refused, so nothing is left to apply and the other exception is due.
  EXPECT_THROW(table_.configure(properties({short_property(kRows[3].id, -200)})),
               CF::PropertySet::InvalidConfiguration);
  EXPECT_EQ(read(), (std::array<CORBA::Short, 4>{7, -7, 8, 2})) << "nothing applied";
}

}  // namespace

namespace {

// Clients send property values in whatever numeric type they hold them in.
// Each row: one value of one CORBA type for the row "small" (-100 to 32767),
// and either the short it becomes or the end of the refusal's message.
struct TypedValue {
  const char* name;
  void (*put)(CORBA::Any& value);
  // Empty means the value must be refused. An optional is needed because 0 is itself a value that
  // can be stored, as the minus zero row shows.
  std::optional<CORBA::Short> stored;
  // Must be set whenever stored is empty, since the test then appends it to a string.
  const char* refusal;  // when not stored
};

// digits counts all digits and scale those after the point, so "12.00" goes in as 4 and 2.
void put_fixed(CORBA::Any& value, const char* text, CORBA::UShort digits, CORBA::UShort scale) {
  CORBA::Fixed number(text);
  value <<= CORBA::Any::from_fixed(number, digits, scale);
}

// A long declared through an IDL typedef, as some clients' own types are.
void put_aliased_long(CORBA::Any& value) {
  CORBA::TypeCode_var level =
      test_orb()->create_alias_tc("IDL:test/Level:1.0", "Level", CORBA::_tc_long);
  // The insertion sets the plain long type code, so the alias can only be put over it afterwards.
  // The value stays -3.
  value <<= CORBA::Long(-3);
  value.type(level);
}

// The rows sit on the edges where a careless conversion would go wrong: 65541 cut to 16 bits would
// be 5, and 32768 would turn into -32768. Being whole is judged before the range, so 1e300 is
// refused for its size, but infinity and NaN for not being whole numbers.
const TypedValue kTypedValues[] = {
    {"short", [](CORBA::Any& v) { v <<= CORBA::Short(-100); }, -100, nullptr},
    {"short below the range",
     [](CORBA::Any& v) { v <<= CORBA::Short(-101); },
     {},
     "= -101 is outside -100..32767"},
    {"unsigned short", [](CORBA::Any& v) { v <<= CORBA::UShort(32767); }, 32767, nullptr},
    {"unsigned short above the range",
     [](CORBA::Any& v) { v <<= CORBA::UShort(32768); },
     {},
     "= 32768 is outside -100..32767"},
    {"long", [](CORBA::Any& v) { v <<= CORBA::Long(-100); }, -100, nullptr},
    {"long above a short",
     [](CORBA::Any& v) { v <<= CORBA::Long(70000); },
     {},
     "= 70000 is outside -100..32767"},
    {"long whose low 16 bits are in range",
     [](CORBA::Any& v) { v <<= CORBA::Long(65536 + 5); },
     {},
     "= 65541 is outside -100..32767"},
    {"unsigned long", [](CORBA::Any& v) { v <<= CORBA::ULong(9); }, 9, nullptr},
    {"unsigned long at its top",
     [](CORBA::Any& v) { v <<= CORBA::ULong(4294967295u); },
     {},
     "= 4294967295 is outside -100..32767"},
    {"long long", [](CORBA::Any& v) { v <<= CORBA::LongLong(12); }, 12, nullptr},
    {"long long at its bottom",
     [](CORBA::Any& v) { v <<= CORBA::LongLong(std::numeric_limits<CORBA::LongLong>::min()); },
     {},
     "= -9223372036854775808 is outside -100..32767"},
    {"unsigned long long", [](CORBA::Any& v) { v <<= CORBA::ULongLong(3); }, 3, nullptr},
    {"unsigned long long past every signed value",
     [](CORBA::Any& v) { v <<= CORBA::ULongLong(std::numeric_limits<CORBA::ULongLong>::max()); },
     {},
     "= 18446744073709551615 is outside -100..32767"},
    {"long through a typedef", put_aliased_long, -3, nullptr},
    {"octet", [](CORBA::Any& v) { v <<= CORBA::Any::from_octet(255); }, 255, nullptr},
    {"float", [](CORBA::Any& v) { v <<= CORBA::Float(12.0f); }, 12, nullptr},
    {"float with a fraction",
     [](CORBA::Any& v) { v <<= CORBA::Float(2.5f); },
     {},
     "= 2.5 (float) is not a whole number"},
    {"float not a number",
     [](CORBA::Any& v) { v <<= std::numeric_limits<CORBA::Float>::quiet_NaN(); },
     {},
     "= nan (float) is not a whole number"},
    {"double", [](CORBA::Any& v) { v <<= CORBA::Double(32767.0); }, 32767, nullptr},
    {"double minus zero", [](CORBA::Any& v) { v <<= CORBA::Double(-0.0); }, 0, nullptr},
    {"double just off a whole number",
     [](CORBA::Any& v) { v <<= CORBA::Double(7.000001); },
     {},
     "= 7.000001 (double) is not a whole number"},
    {"double infinite",
     [](CORBA::Any& v) { v <<= -std::numeric_limits<CORBA::Double>::infinity(); },
     {},
     "= -inf (double) is not a whole number"},
    {"double past every 64-bit integer",
     [](CORBA::Any& v) { v <<= CORBA::Double(1e300); },
     {},
     "= 1e+300 is outside -100..32767"},
    {"long double", [](CORBA::Any& v) { v <<= CORBA::LongDouble(-7.0L); }, -7, nullptr},
    {"fixed", [](CORBA::Any& v) { put_fixed(v, "17", 5, 0); }, 17, nullptr},
    {"fixed with zero decimals", [](CORBA::Any& v) { put_fixed(v, "12.00", 4, 2); }, 12, nullptr},
    {"fixed with a fraction",
     [](CORBA::Any& v) { put_fixed(v, "17.50", 4, 2); },
     {},
     "= 17.5 (fixed) is not a whole number"},
    {"fixed of 31 digits",
     [](CORBA::Any& v) { put_fixed(v, "9999999999999999999999999999999", 31, 0); },
     {},
     "= 9999999999999999999999999999999 is outside -100..32767"},
    {"boolean",
     [](CORBA::Any& v) { v <<= CORBA::Any::from_boolean(true); },
     {},
     "holds a boolean, not a number"},
    {"char",
     [](CORBA::Any& v) { v <<= CORBA::Any::from_char('5'); },
     {},
     "holds a char, not a number"},
    {"string of digits", [](CORBA::Any& v) { v <<= "5"; }, {}, "holds a string, not a number"},
    {"nothing", [](CORBA::Any&) {}, {}, "holds a nothing, not a number"},
};

TEST_F(PropertyTableTest, EveryNumericTypeIsTakenWhenItsValueIsAWholeNumberInRange) {
  test_orb();  // type codes and Any conversions need the ORB's type machinery
  for (const auto& c : kTypedValues) {
    // Puts small back to 2 before every row. No row stores a 2, so a value that was silently
    // dropped can't pass for an accepted one.
    table_.configure(properties({short_property(kRows[3].id, 2)}));
    CF::Properties props(1);
    props.length(1);
    props[0].id = CORBA::string_dup(kRows[3].id);
    c.put(props[0].value);
    std::string refusal;
    // With a single property in the call, a refusal means nothing was applied, so only
    // InvalidConfiguration is caught. Any other exception fails the test.
    try {
      table_.configure(props);
    } catch (const CF::PropertySet::InvalidConfiguration& error) {
      refusal = error.msg.in();
      EXPECT_EQ(error.invalidProperties.length(), 1u) << c.name;
    }
    if (c.stored) {
      EXPECT_EQ(refusal, "") << c.name;
      EXPECT_EQ(sca::snapshot(members_[3]), *c.stored) << c.name;
    } else {
      // The whole message is compared: the row's name, its id in brackets, then the ending from
      // the table.
      const std::string expected = std::string("refused: small (") + kRows[3].id + ") " + c.refusal;
      EXPECT_EQ(refusal, expected) << c.name;
      EXPECT_EQ(sca::snapshot(members_[3]), 2) << c.name << ": the old value stays";
    }
    // The 0 only fills the place of the value that query writes back. It must come back as a
    // short, whatever type was sent in.
    CF::Properties back = properties({short_property(kRows[3].id, 0)});
    table_.query(back);
    EXPECT_EQ(short_value(back, kRows[3].id), sca::snapshot(members_[3]))
        << c.name << ": query answers a short";
  }
}

}  // namespace
