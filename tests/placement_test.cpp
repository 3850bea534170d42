// Which node takes a component: the implementations that fit a node's
// processor and OS, its room, and the least loaded first; a hostcollocation
// placed whole. The choice itself, without nodes or CORBA.
#include <gtest/gtest.h>

#include "chainrun/node_placement.h"
#include "framework/node_properties.h"
#include "tests/support/corba_client.h"

namespace {

using chainrun::NodeOffer;
using profiles::ComponentInstance;

// Builds the least a placement decision needs: one implementation per processor, in the order
// given, each for Linux only. With {"x86_64", "x86"} the component therefore fits either kind of
// node. Components that share a non-empty collocation name stand for one hostcollocation.
ComponentInstance component(const std::string& usage_name, std::vector<std::string> processors,
                            const std::string& collocation = "") {
  ComponentInstance instance;
  instance.id = "DCE:" + usage_name;
  instance.usage_name = usage_name;
  instance.collocation = collocation;
  // Drops exactly one character, so "wavemold1" gives "wavemold"; a usage name here must end in a
  // single digit.
  instance.package.name = usage_name.substr(0, usage_name.size() - 1);
  for (const auto& processor : processors)
    instance.package.implementations.push_back(
        {"DCE:" + processor, instance.package.name, {processor}, {"Linux"}});
  return instance;
}

// The running count comes before the maximum: 3, 32 means 3 programs of at most 32. The 1u << 30
// is the same in every offer, so it cannot be what decides a case.
NodeOffer offer(const std::string& name, const std::string& processor, std::uint32_t running,
                std::uint32_t max, double load = 0, std::uint32_t cores = 4,
                const std::string& os = "Linux") {
  return {name, {processor, os, cores, load, 1u << 30, running, max}};
}

TEST(Placement, ChoosesAFittingNodeWithRoomLeastLoadedFirst) {
  const ComponentInstance shaper = component("wavemold1", {"x86_64", "x86"});
  const ComponentInstance x86_only = component("wavemold2", {"x86"});
  const ComponentInstance printer = component("symdump1", {"x86_64"}, "pair");
  const ComponentInstance feed = component("bitfeed1", {"x86_64"}, "pair");
  struct Case {
    const char* name;
    // Points at the components declared above, which must outlive the table. A group is placed
    // whole, on one node.
    std::vector<const ComponentInstance*> group;
    std::vector<NodeOffer> offers;
    // One rank per offer, by position; the lower rank wins once program count and load per core
    // are equal, so {1, 0} picks n2.
    std::vector<unsigned> ties;
    const char* chosen;  // nullptr: none
    const char* why;     // in the reasons when none is chosen
  };
  // Each case isolates one rule. For load, 4.0 on 4 cores is 1.0 per core and 4.0 on 16 is 0.25,
  // so n2 wins. For the pair, n1 has room for one program only, while n2 goes from 30 to exactly
  // 32 and still fits. Fit comes before load: n32 is taken with 9 programs running although n1 is
  // idle.
  const std::vector<Case> cases = {
      {"fewest programs first",
       {&shaper},
       {offer("n1", "x86_64", 3, 32), offer("n2", "x86_64", 1, 32), offer("n3", "x86", 2, 32)},
       {0, 1, 2},
       "n2",
       ""},
      {"then the lowest load per core",
       {&shaper},
       {offer("n1", "x86_64", 1, 32, 4.0, 4), offer("n2", "x86_64", 1, 32, 4.0, 16)},
       {0, 1},
       "n2",
       ""},
      {"then the tie rank",
       {&shaper},
       {offer("n1", "x86_64", 1, 32), offer("n2", "x86_64", 1, 32)},
       {1, 0},
       "n2",
       ""},
      {"only the processor it was built for",
       {&x86_only},
       {offer("n1", "x86_64", 0, 32), offer("n32", "x86", 9, 32)},
       {0, 1},
       "n32",
       ""},
      {"no matching processor",
       {&x86_only},
       {offer("n1", "x86_64", 0, 32)},
       {0},
       nullptr,
       "n1: no matching processor (it is x86_64 Linux)"},
      {"no matching OS",
       {&shaper},
       {offer("n1", "x86_64", 0, 32, 0, 4, "FreeBSD")},
       {0},
       nullptr,
       "n1: no matching OS (it is x86_64 FreeBSD)"},
      {"no room",
       {&shaper},
       {offer("n1", "x86_64", 32, 32), offer("n2", "x86", 2, 2)},
       {0, 1},
       nullptr,
       "n1: no room (runs 32 of 32 programs); n2: no room (runs 2 of 2 programs)"},
      {"a hostcollocation needs room for all",
       {&printer, &feed},
       {offer("n1", "x86_64", 0, 1), offer("n2", "x86_64", 30, 32)},
       {0, 1},
       "n2",
       ""},
      {"a hostcollocation needs a node that fits every member",
       {&printer, &x86_only},
       {offer("n1", "x86_64", 0, 32), offer("n2", "x86", 0, 32)},
       {0, 1},
       nullptr,
       "n1: for wavemold2: no matching processor (it is x86_64 Linux); n2: for symdump1: no "
       "matching processor (it is x86 Linux)"},
      {"no node at all", {&shaper}, {}, {}, nullptr, ""},
  };
  for (const auto& c : cases) {
    std::string why;
    // The result is an index into c.offers, empty when no node fits; why then holds the reasons in
    // offer order, joined by "; ".
    const auto chosen = chainrun::best_offer(c.group, c.offers, c.ties, why);
    if (c.chosen == nullptr) {
      // The message is evaluated only when the expectation fails, so *chosen is read only when it
      // holds a value.
      EXPECT_FALSE(chosen.has_value()) << c.name << ": " << c.offers[*chosen].name;
      EXPECT_EQ(why, c.why) << c.name;
    } else {
      // ASSERT leaves the test here, which keeps the next line from reading an empty optional.
      ASSERT_TRUE(chosen.has_value()) << c.name << ": " << why;
      EXPECT_EQ(c.offers[*chosen].name, c.chosen) << c.name;
    }
  }
  // The text follows the order of the group, not the alphabet: symdump1 was given first.
  EXPECT_EQ(chainrun::group_text({&printer, &feed}),
            "symdump1 with bitfeed1 (hostcollocation pair)");
}

// What a device answers is read whole, or it offers nothing to place on.
TEST(Placement, NodeFactsAreReadWholeOrNotAtAll) {
  namespace np = sca::node_properties;
  testing_support::test_orb();  // an Any is copied only once there is an ORB
  // Builds a node's full property list; each flag spoils one property and leaves the rest valid.
  const auto answer = [](const std::string& processor, bool cores_as_short, bool drop_load) {
    CF::Properties list;
    const auto add = [&list](const char* id, auto fill) {
      list.length(list.length() + 1);
      // The list element takes over the duplicated string and frees it.
      list[list.length() - 1].id = CORBA::string_dup(id);
      fill(list[list.length() - 1].value);
    };
    add(np::kProcessor, [&](CORBA::Any& v) { v <<= processor.c_str(); });
    add(np::kOs, [](CORBA::Any& v) { v <<= "Linux"; });
    // An Any keeps the type of its value, so a Short 4 cannot be extracted as a ULong although the
    // number is the same.
    add(np::kCores, [&](CORBA::Any& v) {
      if (cores_as_short)
        v <<= static_cast<CORBA::Short>(4);
      else
        v <<= static_cast<CORBA::ULong>(4);
    });
    if (!drop_load) add(np::kLoadAverage, [](CORBA::Any& v) { v <<= CORBA::Double(0.5); });
    // Widened before the shift, since 1 << 33 does not fit in 32 bits; the result is 8 GiB.
    add(np::kFreeMemory, [](CORBA::Any& v) { v <<= CORBA::ULongLong(1) << 33; });
    add(np::kProgramsRunning, [](CORBA::Any& v) { v <<= CORBA::ULong(3); });
    add(np::kMaxPrograms, [](CORBA::Any& v) { v <<= CORBA::ULong(32); });
    return list;
  };
  // The unspoiled list must be accepted first, otherwise the refusals below would prove nothing.
  const auto whole = np::facts_from(answer("x86", false, false));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(np::facts_text(*whole),
            "x86 Linux, 4 cores, load 0.50, 8.0 GiB free, 3 of 32 programs");
  // The boundary: 3 running plus 29 is exactly 32, and one more would make 33.
  EXPECT_TRUE(whole->has_room(29));
  EXPECT_FALSE(whole->has_room(30));
  struct Case {
    const char* name;
    CF::Properties answer;
  };
  const Case refused[] = {
      {"a count of the wrong type", answer("x86", true, false)},
      {"a property missing", answer("x86", false, true)},
      {"a processor name of 65 characters", answer(std::string(65, 'x'), false, false)}};
  for (const auto& c : refused) EXPECT_FALSE(np::facts_from(c.answer).has_value()) << c.name;
}

}  // namespace
