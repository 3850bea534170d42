#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "analysis/eye.h"
#include "analysis/power_density.h"
#include "chainscope/packet_store.h"

namespace chainscope {

// The page's signal views, worked out from the store's snapshots: the eye with
// its persistence and the averaged spectrum are shared by every browser; the
// waveform depends on each browser's window.
class SignalViews {
 public:
  explicit SignalViews(std::optional<double> rate);

  // Folds the packets that are new since the last update into the eye, and
  // works the spectrum out again when there are any.
  void update(const PacketStore::Snapshot& snapshot);

  // {"samplesPerBit", "rate", "packets", "eye", "spectrum"}
  const nlohmann::json& shared() const { return shared_; }

  // The waveform of the last `bits` bit periods of the newest packets that
  // share one bit period: {"bits", "unit", "time", "level"}, time running to 0
  // at the newest sample, in bit periods or, with a rate, in seconds.
  static nlohmann::json waveform(const PacketStore::Snapshot& snapshot, std::size_t bits,
                                 std::optional<double> rate);

 private:
  void update_spectrum(const PacketStore::Snapshot& snapshot);
  nlohmann::json eye_json() const;

  const std::optional<double> rate_;
  analysis::EyePersistence eye_;
  std::map<std::size_t, std::unique_ptr<analysis::PowerSpectrum>> spectra_;  // by length
  std::uint64_t last_sequence_ = 0;
  nlohmann::json spectrum_ = nullptr;
  nlohmann::json shared_;
};

}  // namespace chainscope
