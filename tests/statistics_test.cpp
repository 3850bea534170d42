// Port statistics: the counters themselves, then through query on the real
// programs: they agree with the flow of a running chain, they are read-only,
// and each component's PRF declares exactly what its query returns.
#include <filesystem>
#include <map>

#include "framework/port_statistics.h"
#include "profiles/domain_profiles.h"
#include "tests/support/component_fixture.h"
#include "tests/support/property_ids.h"

namespace {

namespace fs = std::filesystem;
namespace stats = sca::port_statistics;
using namespace testing_support;

// Elements in each packet that bitfeed sends, at one byte per element. The totals expected at
// every stage of the chain below are multiples of it.
constexpr std::uint64_t kFrameBits = 5060;

// The third argument of record is the queue depth at that moment. snapshot takes the time to judge
// from, so the test moves the clock on by argument instead of sleeping.
TEST(TrafficCounter, TotalsAndTheLastWholeSecond) {
  sca::TrafficCounter counter;
  EXPECT_FALSE(counter.snapshot().seconds_since_last_packet) << "no packet yet";
  counter.record(5060, 5060, 1);
  counter.record(5060, 5060, 3);
  counter.record(68, 68, 2);
  // Taken after the last record, which therefore lies slightly earlier; the tolerance of 0.01 on
  // the age of 0.15 s absorbs that gap.
  const auto recorded = sca::TrafficCounter::Clock::now();

  const auto soon = counter.snapshot(recorded + std::chrono::milliseconds(150));
  EXPECT_EQ(soon.packets, 3u);
  // 5060 + 5060 + 68 = 10188; bytes come to the same total because each call passed equal figures
  // for both.
  EXPECT_EQ(soon.elements, 10188u);
  EXPECT_EQ(soon.bytes, 10188u);
  EXPECT_EQ(soon.packets_per_second, 3.0) << "all three lie in the last second";
  EXPECT_EQ(soon.elements_per_second, 10188.0);
  ASSERT_TRUE(soon.seconds_since_last_packet);
  EXPECT_NEAR(*soon.seconds_since_last_packet, 0.15, 0.01);
  // The peak is the highest depth recorded, 3 from the second call, and not the latest one, 2.
  EXPECT_EQ(counter.queue_peak(), 3u);

  const auto later = counter.snapshot(recorded + std::chrono::milliseconds(1250));
  EXPECT_EQ(later.packets, 3u) << "totals stay";
  EXPECT_EQ(later.packets_per_second, 0.0) << "the second has passed";
  EXPECT_EQ(later.elements_per_second, 0.0);
}

// counted runs the callable it is given: a normal return adds to delivered, while an exception
// adds to failed, leaves its description in last_failure and is thrown on to the caller.
TEST(DeliveryCounter, CountsEachOutcomeAndPassesTheFailureOn) {
  sca::DeliveryCounter counter;
  stats::counted(counter, [] {});
  stats::counted(counter, [] {});
  EXPECT_THROW(stats::counted(counter, [] { throw CORBA::TRANSIENT(); }), CORBA::TRANSIENT);
  const auto counts = counter.snapshot();
  EXPECT_EQ(counts.delivered, 2u);
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_NE(counts.last_failure.find("TRANSIENT"), std::string::npos) << counts.last_failure;
}

// A struct property's members, queried by the struct's id.
std::map<std::string, CORBA::Any> struct_members(CF::Resource_ptr resource, const char* id) {
  // query fills in the values of the entries passed to it, so a single entry with only its id set
  // asks for just that property. The id member takes ownership of a plain char*, hence string_dup.
  CF::Properties query;
  query.length(1);
  query[0].id = CORBA::string_dup(id);
  resource->query(query);
  // Will point into the Any, which keeps ownership, so it is valid only while query lives. Copying
  // each value into the map lets the result outlive it.
  const CF::Properties* members = nullptr;
  if (!(query[0].value >>= members)) {
    ADD_FAILURE() << id << " is not a struct";
    return {};
  }
  std::map<std::string, CORBA::Any> by_id;
  for (CORBA::ULong i = 0; i < members->length(); ++i)
    by_id[(*members)[i].id.in()] = (*members)[i].value;
  return by_id;
}

// Reads a count sent as either a 64-bit or a 32-bit integer. Extraction from an Any needs the
// exact type and does not widen, so both are tried. A missing member or one of another type marks
// the test as failed and yields 0, but the test runs on.
std::uint64_t number(const std::map<std::string, CORBA::Any>& members, const char* id) {
  const auto found = members.find(id);
  if (found == members.end()) {
    ADD_FAILURE() << "no member " << id;
    return 0;
  }
  CORBA::ULongLong wide = 0;
  CORBA::ULong narrow = 0;
  if (found->second >>= wide) return wide;
  if (found->second >>= narrow) return narrow;
  ADD_FAILURE() << id << " is not a count";
  return 0;
}

// Each connection of a uses port, by connection id.
std::map<std::string, std::map<std::string, CORBA::Any>> connections(CF::Resource_ptr resource,
                                                                     const std::string& port) {
  CF::Properties query;
  query.length(1);
  query[0].id = CORBA::string_dup((stats::kConnectionsPrefix + port).c_str());
  resource->query(query);
  const CORBA::AnySeq* list = nullptr;
  std::map<std::string, std::map<std::string, CORBA::Any>> by_id;
  if (!(query[0].value >>= list)) {
    ADD_FAILURE() << port << ": connections are not a struct sequence";
    return by_id;
  }
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    const CF::Properties* members = nullptr;
    // An element that is not a struct is left out of the result; callers notice because they check
    // which connections, or how many, came back.
    if (!((*list)[i] >>= members)) continue;
    std::map<std::string, CORBA::Any> connection;
    for (CORBA::ULong m = 0; m < members->length(); ++m)
      connection[(*members)[m].id.in()] = (*members)[m].value;
    // Stays null if the connection has no string id, and the entry is then filed under the empty
    // key. Connections sharing an id would overwrite one another, the last one winning.
    const char* id = nullptr;
    connection[stats::kConnectionId] >>= id;
    by_id[id != nullptr ? id : ""] = connection;
  }
  return by_id;
}

std::string text(const std::map<std::string, CORBA::Any>& members, const char* id) {
  const auto found = members.find(id);
  const char* value = nullptr;
  if (found == members.end() || !(found->second >>= value)) return "<none>";
  return value;
}

class StatisticsTest : public ComponentTest {};

TEST_F(StatisticsTest, AgreeWithTheFlowAndFillThePrintersQueue) {
  auto [printer, shaper, feed] = launch_chain();
  feed.resource->configure(properties({short_property(kDelay, 0)}));  // frames back to back
  feed.resource->start();

  // The printer is the slowest stage: its queue fills up, and stays so.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::map<std::string, CORBA::Any> in;
  // Polls until the queue has peaked at 5 and three packets are counted, or 30 s have gone by.
  // After a timeout the checks below judge the values last read.
  do {
    std::this_thread::sleep_for(100ms);
    in = struct_members(printer.resource, "port_statistics::in");
  } while (std::chrono::steady_clock::now() < deadline &&
           (number(in, stats::kQueuePeak) < 5 || number(in, stats::kPackets) < 3));
  EXPECT_EQ(number(in, stats::kQueuePeak), 5u);
  EXPECT_EQ(number(in, stats::kQueueCapacity), 5u);
  // One below capacity is accepted because the printer may have just taken a packet out when the
  // query arrives.
  EXPECT_GE(number(in, stats::kQueueDepth), 4u) << "a slow printer keeps its queue full";
  // With the feed stopped no new frames start, so the counts can settle while packets already
  // queued still work their way through.
  feed.resource->stop();

  // Once the printer has caught up, every stage has seen the same N packets.
  std::uint64_t sent = 0;
  // Allows about 30 s, 300 rounds of 100 ms. Both conditions matter: equal counts mean nothing is
  // still held upstream, and an empty queue means the printer has taken out the last packet. The
  // sent count is read anew each round in case it still moves after the stop.
  for (int i = 0; i < 300; ++i) {
    sent = number(struct_members(feed.resource, "port_statistics::dataOut"), stats::kPackets);
    in = struct_members(printer.resource, "port_statistics::in");
    if (number(in, stats::kPackets) == sent && number(in, stats::kQueueDepth) == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  const std::uint64_t n = sent;
  // Without a minimum, a chain that carried nothing would satisfy the comparisons below with
  // zeros.
  ASSERT_GE(n, 3u);
  const auto data_out = struct_members(feed.resource, "port_statistics::dataOut");
  const auto data_in = struct_members(shaper.resource, "port_statistics::dataIn");
  const auto samples_out = struct_members(shaper.resource, "port_statistics::samplesOut");
  // members is a reference, so the maps named in the rows have to outlive the loop.
  struct Row {
    const char* what;
    const std::map<std::string, CORBA::Any>& members;
    std::uint64_t elements_per_packet, bytes_per_element;
  };
  // The shaper turns each bit into 8 samples of 2 bytes. One packet is thus 5060 elements and 5060
  // bytes up to dataIn, then 40480 elements and 80960 bytes from samplesOut on; for n = 3 the
  // printer must report 121440 elements and 242880 bytes.
  for (const Row& row : {Row{"bitfeed dataOut", data_out, kFrameBits, 1},
                         Row{"wavemold dataIn", data_in, kFrameBits, 1},
                         Row{"wavemold samplesOut", samples_out, kFrameBits * 8, 2},
                         Row{"symdump in", in, kFrameBits * 8, 2}}) {
    EXPECT_EQ(number(row.members, stats::kPackets), n) << row.what;
    EXPECT_EQ(number(row.members, stats::kElements), n * row.elements_per_packet) << row.what;
    EXPECT_EQ(number(row.members, stats::kBytes),
              n * row.elements_per_packet * row.bytes_per_element)
        << row.what;
    // Starts negative so that a failed extraction also trips the check for zero or more.
    CORBA::Double since = -1;
    EXPECT_TRUE(row.members.at(stats::kSecondsSinceLastPacket) >>= since) << row.what;
    EXPECT_GE(since, 0.0) << row.what;
  }
  EXPECT_EQ(number(data_in, stats::kQueueCapacity), 5u);
  const auto feed_connections = connections(feed.resource, "dataOut");
  // Fatal, because at() below would throw if the connection were missing. The id is the one
  // launch_chain gives when it connects the two.
  ASSERT_EQ(feed_connections.count("feed-shaper"), 1u);
  EXPECT_EQ(number(feed_connections.at("feed-shaper"), stats::kDelivered), n);
  EXPECT_EQ(number(feed_connections.at("feed-shaper"), stats::kFailed), 0u);
  EXPECT_EQ(text(feed_connections.at("feed-shaper"), stats::kLastFailure), "");
  // An empty queue only shows that the last packet was taken out, not that its lines have been
  // printed and collected here, so the exact count has to wait. For n = 3 that is 121440 sample
  // lines and, with the identifier, 121441 lines in all.
  EXPECT_TRUE(printer.process->wait_for_sample_lines(n * kFrameBits * 8));
  EXPECT_EQ(printer.process->out_line_count(), 1 + n * kFrameBits * 8) << "identifier and samples";

  // Released from source to printer, so each stage goes before the one it sends to.
  for (auto* component : {&feed, &shaper, &printer}) EXPECT_EQ(release(*component), 0);
}

// Two sinks share one output port and one of them disappears between two packets, so the same port
// must show a clean connection and a failing one side by side.
TEST_F(StatisticsTest, FailedDeliveriesAreCountedPerConnection) {
  Launched shaper = launch("wavemold");
  CORBA::Object_var shaper_in = shaper.resource->getPort("dataIn");
  standardInterfaces::realChar_var bits = standardInterfaces::realChar::_narrow(shaper_in);
  auto kept = std::make_unique<ShortSink>();
  auto gone = std::make_unique<ShortSink>();
  CORBA::Object_var kept_ref = kept->activate();
  CORBA::Object_var gone_ref = gone->activate();
  connect(shaper.resource, "samplesOut", kept_ref, "kept");
  connect(shaper.resource, "samplesOut", gone_ref, "gone");
  bits->pushPacket(char_packet({1, 0}));
  // Both sinks must hold the first packet before one is destroyed; otherwise that delivery could
  // fail too and the expected one delivered, one failed would not hold.
  ASSERT_TRUE(kept->wait_for(1));
  ASSERT_TRUE(gone->wait_for(1));
  gone.reset();  // deactivated: its object no longer exists
  bits->pushPacket(char_packet({0}));
  ASSERT_TRUE(kept->wait_for(2));

  std::map<std::string, std::map<std::string, CORBA::Any>> list;
  // The arrival at the kept sink says nothing about when the failure on the other connection is
  // counted, so this polls for up to about 5 s.
  for (int i = 0; i < 100; ++i) {
    list = connections(shaper.resource, "samplesOut");
    if (number(list["gone"], stats::kFailed) == 1) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(number(list["kept"], stats::kDelivered), 2u);
  EXPECT_EQ(number(list["kept"], stats::kFailed), 0u);
  EXPECT_EQ(number(list["gone"], stats::kDelivered), 1u);
  EXPECT_EQ(number(list["gone"], stats::kFailed), 1u);
  // The process that hosted the sink is still running and answers that the object is gone, so the
  // error is OBJECT_NOT_EXIST rather than a failure to reach the host.
  EXPECT_NE(text(list["gone"], stats::kLastFailure).find("OBJECT_NOT_EXIST"), std::string::npos)
      << text(list["gone"], stats::kLastFailure);
  // Counted once per packet and not once per connection: two packets to two sinks make four
  // delivery attempts, yet the port reports 2.
  EXPECT_EQ(number(struct_members(shaper.resource, "port_statistics::samplesOut"), stats::kPackets),
            2u)
      << "packets sent on the port, whatever became of each delivery";
  EXPECT_EQ(release(shaper), 0);
}

TEST_F(StatisticsTest, AreReadOnlyAndQueriedLikeAnyProperty) {
  Launched shaper = launch("wavemold");
  Launched printer = launch("symdump");
  // The short value does not match the struct type of the property either; the refusal must still
  // name read-only as the reason.
  CF::DataType statistics = short_property("port_statistics::dataIn", 1);
  CF::DataType connections_list = short_property("port_connections::samplesOut", 1);
  struct Case {
    const char* name;
    Launched* component;
    CF::Properties props;
    // True when another property in the same call is applied, which calls for
    // PartialConfiguration; false when nothing in the call could be applied.
    bool partial;  // else InvalidConfiguration
    const char* refused;
  };
  std::vector<Case> cases;
  cases.push_back({"a port's statistics alone", &shaper, properties({statistics}), false,
                   "port_statistics::dataIn"});
  // The maximum of 1000 sent along here must take effect despite the refusal; the full query
  // further down checks it.
  cases.push_back({"connections beside a valid max", &shaper,
                   properties({connections_list, short_property(kMax, 1000)}), true,
                   "port_connections::samplesOut"});
  cases.push_back({"the printer's statistics", &printer,
                   properties({short_property("port_statistics::in", 0)}), false,
                   "port_statistics::in"});
  for (auto& c : cases) {
    try {
      c.component->resource->configure(c.props);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CF::PropertySet::InvalidConfiguration& error) {
      EXPECT_FALSE(c.partial) << c.name;
      ASSERT_EQ(error.invalidProperties.length(), 1u) << c.name;
      EXPECT_STREQ(error.invalidProperties[0].id.in(), c.refused) << c.name;
      EXPECT_NE(std::string(error.msg.in()).find(std::string(c.refused) + " is read-only"),
                std::string::npos)
          << error.msg.in();
    } catch (const CF::PropertySet::PartialConfiguration& error) {
      EXPECT_TRUE(c.partial) << c.name;
      ASSERT_EQ(error.invalidProperties.length(), 1u) << c.name;
      EXPECT_STREQ(error.invalidProperties[0].id.in(), c.refused) << c.name;
    }
  }

  // An empty list asks for every property. The comparison below also fixes the order: the
  // component's own properties, then the port statistics, then the connections.
  CF::Properties all;
  shaper.resource->query(all);
  std::vector<std::string> ids;
  for (CORBA::ULong i = 0; i < all.length(); ++i) ids.push_back(all[i].id.in());
  EXPECT_EQ(ids, (std::vector<std::string>{kMax, kMin, kSign, kInterpolFac,
                                           "port_statistics::dataIn", "port_statistics::samplesOut",
                                           "port_connections::samplesOut"}));
  EXPECT_EQ(short_value(all, kMax), 1000) << "the valid part of the partial configure applied";

  // The values sent with a query are placeholders that the answer replaces: the 0 comes back as 8,
  // and the short under the statistics id comes back as a struct.
  CF::Properties named = properties({short_property(kInterpolFac, 0), statistics});
  shaper.resource->query(named);
  EXPECT_EQ(short_value(named, kInterpolFac), 8);
  const CF::Properties* members = nullptr;
  ASSERT_TRUE(named[1].value >>= members);
  EXPECT_EQ(members->length(), 9u) << "six traffic members and three of the queue";
  for (auto* component : {&shaper, &printer}) EXPECT_EQ(release(*component), 0);
}

// What each component's PRF declares read-only is what its query returns,
// member for member.
TEST_F(StatisticsTest, ProfilesDeclareWhatQueryReturns) {
  for (const char* program : {"bitfeed", "wavemold", "symdump"}) {
    const auto prf = profiles::load_property_file(fs::path(CHAIN_SOURCE_DIR) / program / "profile" /
                                                  (std::string(program) + ".prf.xml"));
    Launched component = launch(program);
    // Declared outside the condition so that the sink stays alive until the component has been
    // released at the end of the round.
    ShortSink sink;
    if (std::string(program) == "wavemold") {  // a connection, so the sequence has an element
      CORBA::Object_var sink_ref = sink.activate();
      connect(component.resource, "samplesOut", sink_ref, "probe");
    }
    CF::Properties all;
    component.resource->query(all);
    std::size_t readonly = 0;
    for (CORBA::ULong i = 0; i < all.length(); ++i) {
      const std::string id = all[i].id.in();
      // Ordinary properties are passed over; only ids with one of the two statistics prefixes are
      // compared with the profile.
      if (!id.starts_with(stats::kStructPrefix) && !id.starts_with(stats::kConnectionsPrefix))
        continue;
      ++readonly;
      const profiles::StructDefinition* declared = nullptr;
      for (const auto& s : prf.structs)
        if (s.id == id) declared = &s;
      // Fatal, since declared is dereferenced right after.
      ASSERT_NE(declared, nullptr) << program << ": " << id << " is not in the PRF";
      EXPECT_TRUE(declared->readonly) << id;
      const CF::Properties* members = nullptr;
      const CORBA::AnySeq* sequence = nullptr;
      if (declared->sequence) {
        ASSERT_TRUE(all[i].value >>= sequence) << id;
        // With no connection there is no element whose members could be compared. The property has
        // already been counted, so the total after the loop still holds.
        if (sequence->length() == 0) continue;
        ASSERT_TRUE((*sequence)[0] >>= members) << id;
      } else {
        ASSERT_TRUE(all[i].value >>= members) << id;
      }
      // Compared as vectors, so the profile must list the members in the same order as the answer,
      // not merely the same set.
      std::vector<std::string> answered, expected;
      for (CORBA::ULong m = 0; m < members->length(); ++m)
        answered.push_back((*members)[m].id.in());
      for (const auto& m : declared->members) expected.push_back(m.id);
      EXPECT_EQ(answered, expected) << program << ": " << id;
    }
    // The loop shows that each answered struct is declared; equal counts add the other direction,
    // that no declared struct is left unanswered.
    EXPECT_EQ(readonly, prf.structs.size()) << program;
    EXPECT_EQ(release(component), 0);
  }
}

}  // namespace
