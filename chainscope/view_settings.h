#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "analysis/power_average.h"
#include "analysis/trigger.h"

namespace chainscope {

// The scope's instrument settings, one set for the scope (every page shows and
// steers the same instrument, as people at one bench scope do).
struct ViewSettings {
  enum class Trigger { kFree, kEdge, kFrameStart };
  Trigger trigger = Trigger::kFree;
  bool normal = false;  // normal: no trigger, no new trace; auto: free-running meanwhile
  analysis::Edge edge = analysis::Edge::kRising;
  double level = 0;          // trigger level, in sample units
  double position = 0.1;     // share of the window before the trigger, 0..1
  std::size_t fft_size = 0;  // 0: chosen from the bit period
  analysis::Averaging averaging = analysis::Averaging::kOff;
  std::size_t average_count = 8;
  bool max_hold = false;
  std::size_t peaks = 3;        // peak markers
  std::size_t eye_packets = 8;  // persistence depth
  int eye_bits = 2;             // bit periods per trace
};

// Sets the setting of that name from the page's text; the refusal in words, or nothing.
std::optional<std::string> set_view_setting(ViewSettings& settings, const std::string& name,
                                            const std::string& value);

// The settings under the names set_view_setting takes.
nlohmann::json view_settings_json(const ViewSettings& settings);

}  // namespace chainscope
