// The scope's instrument settings and the views they shape, without a chain:
// shaped frames straight into the packet store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bitfeed/frame.h"
#include "chainscope/packet_store.h"
#include "chainscope/signal_views.h"
#include "chainscope/view_settings.h"
#include "wavemold/shaping.h"

namespace {

using chainscope::ViewSettings;

// Checks the scope's view settings, then the waveform, spectrum, eye and waterfall built from
// them. The settings test sends text through set_view_setting and reads it back as JSON. The other
// tests add one shaped bit frame repeatedly to a PacketStore and pass its snapshots to
// SignalViews, either through the static waveform call or through apply, update and shared. As the
// stored frames are identical, expected values can be computed from the frame itself.
TEST(ViewSettings, EachSettingTakesItsValuesAndRefusesOthersInWords) {
  struct Case {
    const char* name;
    const char* value;
    const char* refusal;  // nullptr: taken
  };
  // Numbers can be refused in two ways: 1000 lies within 0 to 65536 but is no power of two, while
  // 131072 is already outside the range and gets the other message.
  const std::vector<Case> cases = {
      {"trigger", "frame", nullptr},
      {"trigger", "edge", nullptr},
      {"trigger", "sometimes", "trigger: \"sometimes\" is not one of free, edge, frame"},
      {"mode", "normal", nullptr},
      {"edge", "falling", nullptr},
      {"level", "-1500.5", nullptr},
      {"level", "40000", "level: \"40000\" is not a sample level"},
      {"level", "", "level: \"\" is not a sample level"},
      {"position", "0.25", nullptr},
      {"position", "1.5", "position: \"1.5\" is not in 0..1"},
      {"fftSize", "0", nullptr},
      {"fftSize", "4096", nullptr},
      {"fftSize", "1000", "fftSize: 1000 is not 0 (automatic) or a power of two from 64 to 65536"},
      {"fftSize", "32", "fftSize: 32 is not 0 (automatic) or a power of two"},
      {"fftSize", "131072", "fftSize: \"131072\" is not a whole number from 0 to 65536"},
      {"averaging", "exponential", nullptr},
      {"averageCount", "0", "averageCount: \"0\" is not a whole number from 1 to 1000"},
      {"maxHold", "on", nullptr},
      {"maxHold", "yes", "maxHold: \"yes\" is not one of off, on"},
      {"peaks", "11", "peaks: \"11\" is not a whole number from 0 to 10"},
      {"eyePackets", "64", nullptr},
      {"eyeBits", "17", "eyeBits: \"17\" is not a whole number from 1 to 16"},
      {"volume", "11", "no view setting \"volume\""},
  };
  for (const auto& c : cases) {
    // Fresh settings for each case, so that a refusal can be compared with the defaults.
    ViewSettings settings;
    const auto refusal = chainscope::set_view_setting(settings, c.name, c.value);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << c.name << "=" << c.value << ": " << refusal.value_or("");
      // What was taken reads back under the same name.
      const auto shown = chainscope::view_settings_json(settings)[c.name];
      // Text is compared as it stands and whole numbers by their JSON form. Fractions go through
      // stod and dump on the expected side too, so that both have the same format, whatever way
      // the number was typed.
      EXPECT_EQ(shown.is_string() ? shown.get<std::string>() : shown.dump(),
                shown.is_number_float() ? nlohmann::json(std::stod(c.value)).dump() : c.value)
          << c.name;
    } else {
      ASSERT_TRUE(refusal) << c.name << "=" << c.value;
      // Only the start has to match, which lets a row shorten its text, as the one for fftSize 32
      // does.
      EXPECT_EQ(refusal->rfind(c.refusal, 0), 0u) << *refusal;
      EXPECT_EQ(chainscope::view_settings_json(settings), chainscope::view_settings_json({}))
          << "a refused value changes nothing";
    }
  }
}

constexpr int kSamplesPerBit = 8;

std::vector<std::int16_t> shaped_frame() {
  std::vector<std::uint8_t> bits(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(bits.data());
  // The buffer gets its full length first, because shape_symbols writes into it and returns no
  // vector.
  std::vector<std::int16_t> samples(wavemold::shaped_length(bits.size(), kSamplesPerBit));
  wavemold::shape_symbols(bits, 2047, -2047, 1, kSamplesPerBit, samples);
  return samples;
}

// Holds one shaped frame and a store to fill with copies of it. Copies follow each other without a
// gap, so the sample before a frame start is the last one of the frame before.
class ShapedFrames : public ::testing::Test {
 protected:
  ShapedFrames() : frame_(shaped_frame()), store_(kSamplesPerBit, std::size_t{1} << 21) {}
  void add(int frames) {
    for (int i = 0; i < frames; ++i) store_.add(frame_);
  }
  const std::vector<std::int16_t> frame_;
  chainscope::PacketStore store_;
};

TEST_F(ShapedFrames, FrameStartTriggerPutsTheFrameStartAtThePosition) {
  // Several frames, so that a frame start can have samples on both sides of it in the view.
  add(3);
  ViewSettings settings;
  settings.trigger = ViewSettings::Trigger::kFrameStart;
  settings.position = 0.25;
  const auto view =
      chainscope::SignalViews::waveform(store_.snapshot(), 64, std::nullopt, settings);
  ASSERT_TRUE(view["trigger"]["found"].get<bool>());
  const auto& time = view["time"];
  const auto& level = view["level"];
  ASSERT_EQ(level.size(), 64u * kSamplesPerBit);
  // 64 bits of 8 samples make 512 samples, and a position of 0.25 puts the trigger at index 128.
  const std::size_t at = level.size() / 4;
  EXPECT_DOUBLE_EQ(time[at].get<double>(), 0.0);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(level[at + i].get<int>(), frame_[i]) << "after the trigger, sample " << i;
    // Going backwards from the trigger must give the end of the previous frame: index 127 holds
    // its last sample.
    EXPECT_EQ(level[at - 1 - i].get<int>(), frame_[frame_.size() - 1 - i]) << "before it, " << i;
  }
}

TEST_F(ShapedFrames, NoTriggerAutoRunsFreeNormalSendsNothing) {
  add(2);
  ViewSettings settings;
  settings.trigger = ViewSettings::Trigger::kEdge;
  settings.level = 30000;  // never reached
  const auto free =
      chainscope::SignalViews::waveform(store_.snapshot(), 16, std::nullopt, settings);
  // Armed but not found is how the view says that it fell back to running free.
  EXPECT_TRUE(free["trigger"]["armed"].get<bool>());
  EXPECT_FALSE(free["trigger"]["found"].get<bool>());
  ASSERT_EQ(free["level"].size(), 16u * kSamplesPerBit);
  EXPECT_EQ(free["level"].back().get<int>(), frame_.back());  // the newest sample, free running
  // With the same unreachable level, normal mode gives an empty trace instead of the newest
  // samples.
  settings.normal = true;
  const auto held =
      chainscope::SignalViews::waveform(store_.snapshot(), 16, std::nullopt, settings);
  EXPECT_TRUE(held["level"].empty());
  settings.level = 1000;  // a rising crossing of 1000 comes in every pulse
  const auto edge =
      chainscope::SignalViews::waveform(store_.snapshot(), 16, std::nullopt, settings);
  ASSERT_TRUE(edge["trigger"]["found"].get<bool>());
  // The position was left at its default, here taken as 0.1: 0.1 * 16 * 8 = 12.8 rounds to index
  // 13. The crossing therefore lies between samples 12 and 13.
  const std::size_t at = static_cast<std::size_t>(std::lround(0.1 * 16 * kSamplesPerBit));
  EXPECT_LT(edge["level"][at - 1].get<int>(), 1000);
  EXPECT_GE(edge["level"][at].get<int>(), 1000);
}

TEST_F(ShapedFrames, SharedViewsCarryAverageMaxHoldPeaksOpeningAndWaterfall) {
  chainscope::SignalViews views(std::nullopt);
  ViewSettings settings;
  settings.averaging = analysis::Averaging::kCount;
  settings.average_count = 4;
  settings.max_hold = true;
  // Applied before the first update, so that all six updates are averaged and held under these
  // settings.
  views.apply(settings);
  for (int update = 1; update <= 6; ++update) {
    // Each round brings new samples before the update, and each update should add one waterfall
    // row.
    add(1);
    views.update(store_.snapshot());
  }
  const auto& shared = views.shared();
  const auto& spectrum = shared["spectrum"];
  // Six updates were made, but the average covers no more than the 4 that were asked for.
  EXPECT_EQ(spectrum["averaged"].get<int>(), 4);
  // Both traces must have the same number of bins to be drawn over each other.
  ASSERT_EQ(spectrum["maxHoldDb"].size(), spectrum["levelDb"].size());
  ASSERT_FALSE(spectrum["peaks"].empty());
  // The strongest peak is at one cycle per two bits: 1 / 16 = 0.0625 cycles per sample.
  EXPECT_DOUBLE_EQ(spectrum["peaks"][0]["cyclesPerSample"].get<double>(),
                   1.0 / (2 * kSamplesPerBit));
  EXPECT_EQ(shared["waterfall"]["rows"].size(), 6u);
  // The frame opens with a 1 and ends with a 0: their pulses bound the eye at each instant.
  double reference = 0;
  // At each instant within a bit the smaller of the two pulse magnitudes limits the eye, and
  // doubling it spans both sides of zero: magnitudes of 1000 and 900 give 1800. The largest value
  // over the 8 instants is the expected height.
  for (int p = 0; p < kSamplesPerBit; ++p)
    reference = std::max(
        reference,
        2.0 * std::min(std::abs(frame_[p]), std::abs(frame_[frame_.size() - kSamplesPerBit + p])));
  EXPECT_EQ(shared["eye"]["opening"]["height"].get<double>(), reference);
  EXPECT_EQ(shared["settings"]["averaging"], "count");

  settings.eye_bits = 3;  // the eye starts afresh at the new trace length
  views.apply(settings);
  // New settings need another update before the shared views are checked again.
  views.update(store_.snapshot());
  EXPECT_EQ(views.shared()["eye"]["bits"].get<int>(), 3);
  // Three bits of 8 samples give 24 steps, and both end points belong to the trace, hence 25.
  EXPECT_EQ(views.shared()["eye"]["points"].get<int>(), 3 * kSamplesPerBit + 1);
}

}  // namespace
