// The scope's pieces that need no running chain: the packet store's bit
// periods and budget, the command line, and property values as the page gets them.
#include <gtest/gtest.h>

#include <vector>

#include "chainscope/any_json.h"
#include "chainscope/options.h"
#include "chainscope/packet_store.h"
#include "chainscope/signal_views.h"
#include "framework/idl/CF.h"
#include "tests/support/corba_client.h"

namespace {

using chainscope::PacketStore;

std::vector<std::int16_t> ramp(std::size_t length) {
  std::vector<std::int16_t> samples(length);
  for (std::size_t i = 0; i < length; ++i) samples[i] = static_cast<std::int16_t>(i);
  return samples;
}

std::vector<int> periods(PacketStore& store) {
  std::vector<int> out;
  for (const auto& packet : store.snapshot().packets) out.push_back(packet->samples_per_bit);
  return out;
}

TEST(PacketStore, PacketsInFlightAtAPeriodChangeKeepTheOldPeriod) {
  PacketStore store(8, 1 << 20);
  store.add(ramp(80));
  store.set_samples_per_bit(16);
  store.add(ramp(80));   // shaped before the change: the old length
  store.add(ramp(160));  // the first at the new period
  store.add(ramp(80));   // 5 bits at 16: no longer taken as old
  EXPECT_EQ(periods(store), (std::vector<int>{8, 8, 16, 16}));

  store.set_samples_per_bit(4);
  store.set_samples_per_bit(2);  // two changes before any packet: the last length was at 16
  store.add(ramp(80));
  store.add(ramp(40));
  EXPECT_EQ(periods(store), (std::vector<int>{8, 8, 16, 16, 16, 2}));
}

TEST(PacketStore, DropsOldestBeyondTheBudgetAndCountsWhatNoSnapshotHeld) {
  PacketStore store(8, 100);
  store.add(ramp(40));
  store.add(ramp(40));
  auto snapshot = store.snapshot();
  EXPECT_EQ(snapshot.packets.size(), 2u);
  store.add(ramp(40));  // 120 > 100: the first goes, it was seen
  store.add(ramp(40));  // the second goes, it was seen
  store.add(ramp(40));  // the third goes, never seen
  snapshot = store.snapshot();
  EXPECT_EQ(snapshot.packets.size(), 2u);
  EXPECT_EQ(snapshot.packets.front()->sequence, 4u);
  EXPECT_EQ(snapshot.received, 5u);
  EXPECT_EQ(snapshot.samples, 200u);
  EXPECT_EQ(snapshot.skipped, 1u);
}

TEST(PacketStore, APacketBeyondTheBudgetKeepsItsLastWholeBits) {
  PacketStore store(8, 100);
  store.add(ramp(1000));
  const auto packet = store.snapshot().packets.at(0);
  EXPECT_EQ(packet->received_length, 1000u);
  ASSERT_EQ(packet->samples.size(), 96u);  // 12 whole bits
  EXPECT_EQ(packet->samples.front(), 904);
  EXPECT_EQ(packet->samples.back(), 999);
}

TEST(SignalViews, WaveformEndsAtTheNewestSampleAndSpansPackets) {
  PacketStore store(4, 1 << 20);
  store.add(ramp(8));
  store.add(ramp(8));
  const auto snapshot = store.snapshot();
  const auto bits = chainscope::SignalViews::waveform(snapshot, 3, std::nullopt);
  EXPECT_EQ(bits["bits"], 3);
  EXPECT_EQ(bits["level"], (std::vector<int>{4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(bits["time"].front(), -3.0);
  EXPECT_EQ(bits["time"].back(), -0.25);
  const auto seconds = chainscope::SignalViews::waveform(snapshot, 1, 1000.0);
  EXPECT_EQ(seconds["unit"], "s");
  EXPECT_DOUBLE_EQ(seconds["time"].front().get<double>(), -0.004);
}

TEST(AnyJson, NestedPropertiesBecomeListsOfIdAndValue) {
  testing_support::test_orb();  // values in an Any need the ORB
  CF::Properties port;
  port.length(2);
  port[0].id = CORBA::string_dup("packets");
  port[0].value <<= CORBA::ULongLong(12);
  port[1].id = CORBA::string_dup("last failure");
  port[1].value <<= "TRANSIENT";
  CORBA::Any value;
  value <<= port;
  EXPECT_EQ(chainscope::any_to_json(value), nlohmann::json::parse(R"([{"id":"packets","value":12},
                                      {"id":"last failure","value":"TRANSIENT"}])"));
  CORBA::AnySeq connections;
  connections.length(2);
  connections[0] <<= port;
  CORBA::Any sequence;
  sequence <<= connections;
  const auto listed = chainscope::any_to_json(sequence);
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[1], nullptr);  // an element left empty
  EXPECT_EQ(listed[0][0]["value"], 12);
  EXPECT_EQ(chainscope::any_to_json(CORBA::Any()), nullptr);
  CORBA::Any number;
  number <<= CORBA::Short(-7);
  EXPECT_EQ(chainscope::any_to_json(number), -7);
  CORBA::Any flag;
  flag <<= CORBA::Any::from_boolean(true);
  EXPECT_EQ(chainscope::any_to_json(flag), true);
}

struct OptionsCase {
  std::vector<const char*> args;
  const char* error;  // part of the message, or null when accepted
};

TEST(ScopeOptions, TableOfCommandLines) {
  const std::vector<OptionsCase> cases = {
      {{"--tap", "wavemold1.samplesOut"}, nullptr},
      {{"--tap", "wavemold1.samplesOut", "--listen", "0.0.0.0:8080", "--rate", "48000"}, nullptr},
      {{"--tap", "a.b", "--listen", "[::1]:0"}, nullptr},
      {{}, "--tap NAME.PORT is required"},
      {{"--tap", "wavemold1"}, "expected NAME.PORT"},
      {{"--tap", "a.b", "--listen", "localhost"}, "expected HOST:PORT"},
      {{"--tap", "a.b", "--listen", "h:70000"}, "expected HOST:PORT"},
      {{"--tap", "a.b", "--rate", "-1"}, "positive number"},
      {{"--tap", "a.b", "--naming", "host:2809"}, "corbaloc"},
      {{"--tap", "a.b", "--samples-per-bit", "0"}, "whole number"},
      {{"--tap", "a.b", "--bogus"}, "unknown argument"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("chainscope")};
    for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
    std::string error;
    chainscope::Options options;
    try {
      options = chainscope::parse_options(static_cast<int>(argv.size()), argv.data());
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    const std::string name = c.args.empty() ? "(none)" : c.args.back();
    if (c.error == nullptr) {
      EXPECT_EQ(error, "") << name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << name << ": " << error;
    }
  }
  char* argv[] = {const_cast<char*>("chainscope"), const_cast<char*>("--tap"),
                  const_cast<char*>("w.samplesOut"), const_cast<char*>("--listen"),
                  const_cast<char*>("[::1]:8000")};
  const auto options = chainscope::parse_options(5, argv);
  EXPECT_EQ(options.tap_component, "w");
  EXPECT_EQ(options.tap_port, "samplesOut");
  EXPECT_EQ(options.listen_host, "::1");
  EXPECT_EQ(options.listen_port, 8000);
}

}  // namespace
