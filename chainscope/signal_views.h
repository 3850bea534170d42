#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "analysis/eye.h"
#include "analysis/power_density.h"
#include "analysis/power_average.h"
#include "analysis/waterfall.h"
#include "chainscope/packet_store.h"
#include "chainscope/view_settings.h"

namespace chainscope {

// The page's signal views, worked out from the store's snapshots: the eye with
// its persistence and opening, the averaged spectrum with its max hold and
// peaks, and the waterfall are shared by every browser; the waveform depends
// on each browser's window.
class SignalViews {
 public:
  explicit SignalViews(std::optional<double> rate);

  // Takes new settings; the eye, the average and the waterfall start afresh
  // where a setting of theirs changed.
  void apply(const ViewSettings& settings);

  // Folds the packets that are new since the last update into the eye, and
  // works the spectrum out again when there are any.
  void update(const PacketStore::Snapshot& snapshot);

  // {"samplesPerBit", "rate", "packets", "eye", "spectrum", "waterfall", "settings"}
  const nlohmann::json& shared() const { return shared_; }

  // The waveform of `bits` bit periods of the newest packets that share one bit
  // period: {"bits", "unit", "time", "level", "trigger"}. Free-running, time
  // runs to 0 at the newest sample; triggered, time is 0 at the trigger, which
  // sits at the settings' position in the window. In bit periods or, with a
  // rate, in seconds.
  static nlohmann::json waveform(const PacketStore::Snapshot& snapshot, std::size_t bits,
                                 std::optional<double> rate, const ViewSettings& settings = {});

 private:
  void update_spectrum(const PacketStore::Snapshot& snapshot);
  void update_eye_opening(const PacketStore::Snapshot& snapshot);
  nlohmann::json eye_json() const;

  const std::optional<double> rate_;
  ViewSettings settings_;
  std::unique_ptr<analysis::EyePersistence> eye_;
  std::map<std::size_t, std::unique_ptr<analysis::PowerSpectrum>> spectra_;  // by length
  analysis::SpectrumAverage average_;
  analysis::Waterfall waterfall_;
  std::uint64_t last_sequence_ = 0;
  nlohmann::json spectrum_ = nullptr, waterfall_json_ = nullptr, opening_ = nullptr;
  nlohmann::json shared_;
};

}  // namespace chainscope
