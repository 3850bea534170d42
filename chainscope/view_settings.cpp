/*
 * Takes one view setting as a name and a text, checks it and stores it, and writes the settings
 * back as JSON. set_view_setting hands words to choose, whole numbers to whole, and the level and
 * the position to parse_real. Success returns nothing and a refusal returns a message for the
 * user, with the settings left unchanged. The name tables serve both directions, so a word that
 * was read is written back the same.
 */
#include "chainscope/view_settings.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "analysis/eye.h"
#include "support/numbers.h"

namespace chainscope {

namespace {

constexpr std::size_t kLargestFft = 65536;
constexpr std::size_t kSmallestFft = 64;
constexpr std::size_t kMostAveraged = 1000;
constexpr std::size_t kMostPeaks = 10;
constexpr std::size_t kMostEyePackets = 64;

template <class Enum>
struct Named {
  const char* name;
  Enum value;
};

const std::vector<Named<ViewSettings::Trigger>> kTriggers = {
    {"free", ViewSettings::Trigger::kFree},
    {"edge", ViewSettings::Trigger::kEdge},
    {"frame", ViewSettings::Trigger::kFrameStart}};
const std::vector<Named<analysis::Edge>> kEdges = {{"rising", analysis::Edge::kRising},
                                                   {"falling", analysis::Edge::kFalling}};
const std::vector<Named<analysis::Averaging>> kAveraging = {
    {"off", analysis::Averaging::kOff},
    {"count", analysis::Averaging::kCount},
    {"exponential", analysis::Averaging::kExponential}};
const std::vector<Named<bool>> kModes = {{"auto", false}, {"normal", true}};
const std::vector<Named<bool>> kSwitch = {{"off", false}, {"on", true}};

template <class Enum>
std::optional<std::string> choose(Enum& target, const std::vector<Named<Enum>>& names,
                                  const std::string& name, const std::string& text) {
  // Gathers the names passed over, so a refusal can list them all: "up" for the edge gives: "up"
  // is not one of rising, falling.
  std::string known;
  for (const auto& n : names) {
    if (text == n.name) {
      target = n.value;
      return std::nullopt;
    }
    known += (known.empty() ? "" : ", ") + std::string(n.name);
  }
  return name + ": \"" + text + "\" is not one of " + known;
}

template <class Enum>
const char* name_of(Enum value, const std::vector<Named<Enum>>& names) {
  for (const auto& n : names)
    if (n.value == value) return n.name;
  // A value without a row in its table is written as an empty string, so a new enumerator needs a
  // row.
  return "";
}

std::optional<double> parse_real(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars ignores the locale, so the decimal sign is always a dot. It stops at the first
  // character that does not fit, hence the test against end, which refuses "1.5x"; it also accepts
  // "inf" and "nan", hence the test for a finite value.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

template <class Number>
std::optional<std::string> whole(Number& target, const std::string& name, const std::string& text,
                                 Number lowest, Number highest) {
  const auto value = support::parse_number<Number>(text, lowest, highest);
  if (!value)
    return name + ": \"" + text + "\" is not a whole number from " + std::to_string(lowest) +
           " to " + std::to_string(highest);
  target = *value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> set_view_setting(ViewSettings& s, const std::string& name,
                                            const std::string& text) {
  if (name == "trigger") return choose(s.trigger, kTriggers, name, text);
  if (name == "mode") return choose(s.normal, kModes, name, text);
  if (name == "edge") return choose(s.edge, kEdges, name, text);
  if (name == "averaging") return choose(s.averaging, kAveraging, name, text);
  if (name == "maxHold") return choose(s.max_hold, kSwitch, name, text);
  if (name == "level") {
    const auto value = parse_real(text);
    // Samples are 16-bit, so 32768 is the largest magnitude one can have.
    if (!value || std::abs(*value) > 32768)
      return name + ": \"" + text + "\" is not a sample level";
    s.level = *value;
    return std::nullopt;
  }
  if (name == "position") {
    const auto value = parse_real(text);
    if (!value || *value < 0 || *value > 1) return name + ": \"" + text + "\" is not in 0..1";
    s.position = *value;
    return std::nullopt;
  }
  if (name == "fftSize") {
    // The size goes into a local first, because whole() stores any number in range, and 1000 must
    // not reach the settings before the next test refuses it.
    std::size_t size = 0;
    // The type is spelled out because the literal 0 is an int and would clash with std::size_t in
    // deduction.
    if (auto refused = whole<std::size_t>(size, name, text, 0, kLargestFft)) return refused;
    // A power of two has a single bit set, so size & (size - 1) is 0: 1024 & 1023 gives 0 and
    // passes, while 1000 & 999 gives 992 and is refused.
    if (size != 0 && (size < kSmallestFft || (size & (size - 1)) != 0))
      return name + ": " + text + " is not 0 (automatic) or a power of two from 64 to 65536";
    s.fft_size = size;
    return std::nullopt;
  }
  if (name == "averageCount")
    return whole<std::size_t>(s.average_count, name, text, 1, kMostAveraged);
  if (name == "peaks") return whole<std::size_t>(s.peaks, name, text, 0, kMostPeaks);
  if (name == "eyePackets")
    return whole<std::size_t>(s.eye_packets, name, text, 1, kMostEyePackets);
  if (name == "eyeBits") return whole<int>(s.eye_bits, name, text, 1, analysis::kMaxEyeBits);
  return "no view setting \"" + name + "\"";
}

// The keys are the names that set_view_setting takes. SignalViews::apply compares this JSON to
// notice a change, so a setting left out here would not make it fold the held packets again.
nlohmann::json view_settings_json(const ViewSettings& s) {
  return {{"trigger", name_of(s.trigger, kTriggers)},
          {"mode", name_of(s.normal, kModes)},
          {"edge", name_of(s.edge, kEdges)},
          {"level", s.level},
          {"position", s.position},
          {"fftSize", s.fft_size},
          {"averaging", name_of(s.averaging, kAveraging)},
          {"averageCount", s.average_count},
          {"maxHold", name_of(s.max_hold, kSwitch)},
          {"peaks", s.peaks},
          {"eyePackets", s.eye_packets},
          {"eyeBits", s.eye_bits}};
}

}  // namespace chainscope
