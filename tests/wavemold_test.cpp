// The wavemold program through real CORBA: the test feeds "dataIn" and
// listens on "samplesOut".
#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "tests/support/component_fixture.h"
#include "tests/support/property_ids.h"
#include "tests/support/sample_lines.h"
#include "tests/support/shaping_vectors.h"
#include "wavemold/shaping.h"

namespace {

using namespace testing_support;



// Runs wavemold as a separate process and compares the sample packets it returns with hand-worked
// vectors or with the reference shaper called directly. The fixture launches and connects a new
// process for each test, so configured values don't carry over between tests. shape() matches an
// input to its output by counting packets at the sink, which needs one packet in flight at a time;
// the configure storm pushes directly instead. The vectors sit in a function-local static because
// the constants below already read them before main starts.
const std::vector<ShapingVector>& vectors() {
  static const auto all = read_shaping_vectors(shaping_vectors_file());
  return all;
}
// With the default settings one bit becomes eight samples, so whole expected packets can be put
// together from these two patterns and their negations.
const Samples kZero = vector_named(vectors(), "a 0 at full scale").samples;
const Samples kOne = vector_named(vectors(), "a 1 at full scale").samples;

Samples repeat(const Samples& pattern, int times) {
  Samples out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

Samples join(std::initializer_list<Samples> parts) {
  Samples out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class WavemoldTest : public ComponentTest {
 protected:
  void SetUp() override {
    shaper_ = launch("wavemold", 3);
    // A fatal failure in SetUp skips the test body, but TearDown still runs.
    ASSERT_FALSE(CORBA::is_nil(shaper_.resource));
    CORBA::Object_var sink_ref = sink_.activate();
    // The sink is connected before anything is pushed, so the first packet already has somewhere
    // to go.
    connect(shaper_.resource, "samplesOut", sink_ref, "to-test-sink");
    CORBA::Object_var input = shaper_.resource->getPort("dataIn");
    data_in_ = standardInterfaces::realChar::_narrow(input);
  }
  void TearDown() override {
    // Polls without waiting. A test that has released the component itself, as PortsAndTraceLines
    // does, leaves nothing to release here.
    if (!shaper_.process->wait_exit(0ms)) {
      EXPECT_EQ(release(shaper_), 0);
    }
  }

  // Sends bits and returns the sample packet they become.
  Samples shape(const std::vector<std::uint8_t>& bits) {
    // Counted before the push, since the output may arrive before pushPacket returns.
    const std::size_t before = sink_.count();
    data_in_->pushPacket(char_packet(bits));
    EXPECT_TRUE(sink_.wait_for(before + 1));
    const auto packets = sink_.packets();
    // After a timeout the result is empty rather than an access past the end; the failed wait
    // above tells that apart from a genuinely empty packet.
    return packets.size() > before ? packets[before] : Samples{};
  }

  Launched shaper_;
  ShortSink sink_;
  standardInterfaces::realChar_var data_in_;
};

TEST_F(WavemoldTest, DefaultsShapeAtFullScaleEightSamplesPerBit) {
  // A 1 flips the polarity of what follows and a 0 leaves it, so the second 1 comes out negated.
  EXPECT_EQ(shape({0, 1, 1}), join({kZero, kOne, negated(kOne)}));
  EXPECT_EQ(shape(std::vector<std::uint8_t>(68, 0)), repeat(kZero, 68))
      << "a zero packet: 544 samples";
}

TEST_F(WavemoldTest, PolarityRestartsAtEveryPacketAndEmptyPacketsPass) {
  // Were polarity carried across packets, the second of these would be negated(kOne).
  EXPECT_EQ(shape({1}), kOne);
  EXPECT_EQ(shape({1}), kOne);
  // An empty input must still produce an output packet, or the wait inside shape() would time out.
  EXPECT_EQ(shape({}), Samples{});
  EXPECT_EQ(shape({1, 0}), join({kOne, negated(kZero)})) << "the packet after an empty one";
}

TEST_F(WavemoldTest, ConfigureAppliesToTheNextPacket) {
  shaper_.resource->configure(properties({short_property(kMax, 100), short_property(kMin, -100)}));
  EXPECT_EQ(shape({0, 1, 1}), vector_named(vectors(), "worked example, levels 100/-100").samples);
}

TEST_F(WavemoldTest, HandWorkedVectorsThroughTheComponent) {
  for (const auto& v : vectors()) {
    // All four properties are set for each vector, so nothing is left over from the one before.
    shaper_.resource->configure(
        properties({short_property(kMax, v.max), short_property(kMin, v.min),
                    short_property(kSign, v.sign), short_property(kInterpolFac, v.interpol_fac)}));
    EXPECT_EQ(shape(v.bits), v.samples) << "case \"" << v.name << "\" (line " << v.line << ")";
  }
}

TEST_F(WavemoldTest, SamplesMatchTheReferenceForChosenSettings) {
  const CORBA::Short max = 1000, min = -3000, sign = -1, interpol_fac = 5;
  shaper_.resource->configure(
      properties({short_property(kMax, max), short_property(kMin, min), short_property(kSign, sign),
                  short_property(kInterpolFac, interpol_fac)}));
  std::vector<std::uint8_t> bits;
  // The pattern repeats every 15 bits with ones at positions 0, 11 and 13, which mixes long and
  // short runs of zeros between polarity flips.
  for (int i = 0; i < 300; ++i) bits.push_back(static_cast<std::uint8_t>((i * 7 + i / 3) % 5 == 0));
  Samples expected(wavemold::shaped_length(bits.size(), interpol_fac));
  wavemold::shape_symbols_reference(bits, max, min, sign, interpol_fac, expected);
  EXPECT_EQ(shape(bits), expected);
}

TEST_F(WavemoldTest, EveryPacketOfAConfigureStormIsShapedWithOneConfigureWhole) {
  struct Settings {
    CORBA::Short max, min, sign, interpol_fac;
  };
  // The two sets differ in all four values, so a packet shaped with parts of both should match
  // neither expected result.
  const Settings kSettings[] = {{1000, -1000, 1, 4}, {2047, -300, -1, 6}};
  std::vector<std::uint8_t> bits;
  for (int i = 0; i < 68; ++i) bits.push_back(static_cast<std::uint8_t>(i % 3 == 0));
  std::vector<Samples> expected;
  for (const Settings& s : kSettings) {
    expected.emplace_back(wavemold::shaped_length(bits.size(), s.interpol_fac));
    wavemold::shape_symbols_reference(bits, s.max, s.min, s.sign, s.interpol_fac, expected.back());
  }

  const auto configure = [&](const Settings& s) {
    shaper_.resource->configure(
        properties({short_property(kMax, s.max), short_property(kMin, s.min),
                    short_property(kSign, s.sign), short_property(kInterpolFac, s.interpol_fac)}));
  };
  // Done before the first packet; otherwise early packets could be shaped with the launch defaults
  // and be counted as mixed.
  configure(kSettings[0]);
  std::atomic<bool> fed{false};
  std::thread storm([&] {
    // Starts at 1, so the first configure of the storm already switches to the other settings.
    for (int n = 1; !fed; ++n) configure(kSettings[n % 2]);
  });
  constexpr std::size_t kPackets = 10000;
  const PortTypes::CharSequence packet = char_packet(bits);
  for (std::size_t i = 0; i < kPackets; ++i) data_in_->pushPacket(packet);
  // The result is kept and asserted after the join. An ASSERT returns at once, and destroying a
  // thread that is still joinable would terminate the program.
  const bool all_arrived = sink_.wait_for(kPackets, 60s);
  fed = true;
  storm.join();
  ASSERT_TRUE(all_arrived) << sink_.count() << " of " << kPackets;

  std::array<std::size_t, 2> shaped_with{0, 0};
  std::size_t mixed = 0;
  for (const Samples& samples : sink_.packets()) {
    if (samples == expected[0]) {
      ++shaped_with[0];
    } else if (samples == expected[1]) {
      ++shaped_with[1];
    } else {
      ++mixed;
    }
  }
  EXPECT_EQ(mixed, 0u) << "packets shaped with parts of two configures";
  // Both settings must have been seen; if the configures had never taken effect between packets,
  // the check for mixed ones would prove nothing.
  EXPECT_GT(shaped_with[0], 0u);
  EXPECT_GT(shaped_with[1], 0u);
}

TEST_F(WavemoldTest, RefusedValuesLeaveTheOutputUnchanged) {
  // 65546 cut down to 16 bits would be 10, a plausible level, so the range has to be checked
  // before the value is narrowed.
  const std::vector<std::pair<const char*, CF::DataType>> refused = {
      {"interpol_fac -1", short_property(kInterpolFac, -1)},
      {"interpol_fac above the maximum",
       short_property(kInterpolFac, wavemold::kMaxInterpolFac + 1)},
      {"interpol_fac as a long above the maximum",
       long_property(kInterpolFac, wavemold::kMaxInterpolFac + 1)},
      {"max as a long beyond a short", long_property(kMax, 65536 + 10)},
      {"interpol_fac as a double with a fraction",
       [] {
         CF::DataType element;
         // The id takes ownership of the string it is assigned, hence the duplicate.
         element.id = CORBA::string_dup(kInterpolFac);
         element.value <<= CORBA::Double(4.5);
         return element;
       }()},
  };
  for (const auto& [name, element] : refused) {
    try {
      shaper_.resource->configure(properties({element}));
      ADD_FAILURE() << name << " accepted";
    } catch (const CF::PropertySet::InvalidConfiguration& error) {
      ASSERT_EQ(error.invalidProperties.length(), 1u) << name;
      EXPECT_STREQ(error.invalidProperties[0].id.in(), element.id.in()) << name;
    }
    // Still the full-scale default shape, so the refused value changed nothing and the next case
    // starts from the same state.
    EXPECT_EQ(shape({1}), kOne) << "after " << name;
  }
}

TEST_F(WavemoldTest, OtherBytesIdleAndLongPacketsAreShapedWhole) {
  std::vector<std::uint8_t> bits = {0, 2, 255, 1};
  // The bytes 2 and 255 each become eight zero samples and leave the polarity alone, so the final
  // 1 is not negated.
  EXPECT_EQ(shape(bits), join({kZero, Samples(16, 0), kOne}));

  std::vector<std::uint8_t> many(100000, 0);
  many.back() = 1;
  const Samples out = shape(many);
  // Fatal, because the next line steps back eight samples from the end. 100000 bits at 8 samples
  // each make 800000.
  ASSERT_EQ(out.size(), 800000u);
  EXPECT_EQ(Samples(out.end() - 8, out.end()), kOne);
}

TEST_F(WavemoldTest, PortsAndTraceLines) {
  CORBA::Object_var out = shaper_.resource->getPort("samplesOut");
  EXPECT_FALSE(CORBA::is_nil(CF::Port_var(CF::Port::_narrow(out))));
  // wavemold has no port of this name, yet the request is traced before it is refused; the count
  // further down relies on that.
  EXPECT_THROW(CORBA::Object_var in = shaper_.resource->getPort("in"),
               CF::PortSupplier::UnknownPort);
  // The single packet of this test, hence exactly one ProcessData line in the output.
  shape({1});
  ASSERT_EQ(release(shaper_), 0);  // the whole output has been read once the process is gone
  const auto lines = shaper_.process->out_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "wavemold: ProcessData() invoked"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "wavemold: getPort() invoked with in"), 1);
  for (const auto& line : lines)
    EXPECT_EQ(line.find("Symbol"), std::string::npos) << "packets trace nothing";
}

}  // namespace
