#include "chainscope/signal_views.h"

#include <algorithm>
#include <cmath>

#include "analysis/waveform_window.h"

namespace chainscope {

namespace {

constexpr std::size_t kEyePackets = 8;             // persistence
constexpr std::size_t kEyeTraces = 64;             // distinct traces drawn at most
constexpr std::size_t kEyePoints = 129;            // points per trace at most
constexpr std::size_t kSpectrumSamples = 1 << 17;  // newest samples averaged
constexpr std::size_t kSpectrumPoints = 2048;      // bins sent at most (peak-held)
constexpr std::size_t kWaveformPoints = 4000;

using Packets = std::vector<std::shared_ptr<const PacketStore::Packet>>;

// The newest packets that share the newest packet's bit period, oldest first.
Packets newest_run(const PacketStore::Snapshot& snapshot) {
  Packets run;
  if (snapshot.packets.empty()) return run;
  const int n = snapshot.packets.back()->samples_per_bit;
  auto it = snapshot.packets.rbegin();
  while (it != snapshot.packets.rend() && (*it)->samples_per_bit == n) ++it;
  run.assign(it.base(), snapshot.packets.end());
  return run;
}

// To 0.01: enough for a plot, and short in JSON.
double hundredths(double value) { return std::round(value * 100) / 100; }

nlohmann::json frequency_json(std::size_t bin, const analysis::Spectrum& spectrum, int n,
                              std::optional<double> rate) {
  const double cycles_per_sample = static_cast<double>(bin) / spectrum.fft_length;
  nlohmann::json at = {{"bin", bin},
                       {"cyclesPerSample", cycles_per_sample},
                       {"cyclesPerBit", cycles_per_sample * n},
                       {"db", hundredths(spectrum.level_db[bin])}};
  if (rate) at["hz"] = cycles_per_sample * *rate;
  return at;
}

}  // namespace

SignalViews::SignalViews(std::optional<double> rate)
    : rate_(rate), eye_(kEyePackets, kEyeTraces, kEyePoints) {}

void SignalViews::update_spectrum(const PacketStore::Snapshot& snapshot) {
  const Packets run = newest_run(snapshot);
  const int n = run.back()->samples_per_bit;
  // The newest samples up to the budget, packet by packet.
  std::vector<std::span<const std::int16_t>> runs;
  std::size_t total = 0;
  for (auto it = run.rbegin(); it != run.rend() && total < kSpectrumSamples; ++it) {
    std::span<const std::int16_t> samples((*it)->samples);
    samples = samples.last(std::min(samples.size(), kSpectrumSamples - total));
    total += samples.size();
    runs.push_back(samples);
  }
  std::size_t longest = 0;
  for (const auto& r : runs) longest = std::max(longest, r.size());
  const std::size_t length = analysis::spectrum_length(n, longest);
  if (length == 0) {
    spectrum_ = nullptr;
    return;
  }
  auto& power = spectra_[length];
  if (!power) power = std::make_unique<analysis::PowerSpectrum>(length);
  const analysis::Spectrum spectrum = power->average(runs);
  const analysis::MainLobe lobe = analysis::main_lobe(spectrum.level_db);

  // At most kSpectrumPoints points, each the strongest bin of its group, so lines stay visible.
  const std::size_t bins = spectrum.level_db.size();
  const std::size_t group = (bins + kSpectrumPoints - 1) / kSpectrumPoints;
  nlohmann::json bin_list = nlohmann::json::array(), level = nlohmann::json::array();
  for (std::size_t first = 0; first < bins; first += group) {
    const auto begin = spectrum.level_db.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end =
        spectrum.level_db.begin() + static_cast<std::ptrdiff_t>(std::min(first + group, bins));
    const auto strongest = std::max_element(begin, end);
    bin_list.push_back(strongest - spectrum.level_db.begin());
    level.push_back(hundredths(*strongest));
  }
  spectrum_ = {{"fftLength", spectrum.fft_length},
               {"segments", spectrum.segments},
               {"samplesPerBit", n},
               {"bins", std::move(bin_list)},
               {"levelDb", std::move(level)}};
  if (spectrum.segments != 0 && bins >= 4) {
    spectrum_["peak"] = frequency_json(lobe.peak, spectrum, n, rate_);
    spectrum_["mainLobe"] = {{"low", frequency_json(lobe.low, spectrum, n, rate_)},
                             {"high", frequency_json(lobe.high, spectrum, n, rate_)}};
  }
}

nlohmann::json SignalViews::eye_json() const {
  nlohmann::json traces = nlohmann::json::array();
  for (const auto& trace : eye_.traces())
    traces.push_back({{"level", trace.level}, {"count", trace.count}, {"age", trace.age}});
  const auto& layout = eye_.layout();
  return {{"samplesPerBit", layout.samples_per_bit},
          {"bitsPerPoint", layout.bits_per_point},
          {"points", layout.points},
          {"persistencePackets", kEyePackets},
          {"traces", std::move(traces)}};
}

void SignalViews::update(const PacketStore::Snapshot& snapshot) {
  bool fresh = false;
  // Only the newest packets matter to the persistence; older new ones would fall out at once.
  std::size_t first_new = snapshot.packets.size();
  while (first_new > 0 && snapshot.packets[first_new - 1]->sequence > last_sequence_ &&
         snapshot.packets.size() - first_new < kEyePackets)
    --first_new;
  for (std::size_t i = first_new; i < snapshot.packets.size(); ++i) {
    const auto& packet = *snapshot.packets[i];
    eye_.add_packet(packet.samples, packet.samples_per_bit);
    last_sequence_ = packet.sequence;
    fresh = true;
  }
  if (fresh) update_spectrum(snapshot);
  shared_ = {
      {"samplesPerBit", snapshot.samples_per_bit},
      {"rate", rate_ ? nlohmann::json(*rate_) : nlohmann::json(nullptr)},
      {"packets",
       {{"received", snapshot.received},
        {"samples", snapshot.samples},
        {"skipped", snapshot.skipped},
        {"held", snapshot.packets.size()},
        {"lastLength", snapshot.packets.empty() ? 0 : snapshot.packets.back()->received_length}}},
      {"eye", eye_json()},
      {"spectrum", spectrum_}};
}

nlohmann::json SignalViews::waveform(const PacketStore::Snapshot& snapshot, std::size_t bits,
                                     std::optional<double> rate) {
  const Packets run = newest_run(snapshot);
  if (run.empty())
    return {{"bits", 0},
            {"samplesPerBit", 0},
            {"unit", rate ? "s" : "bit"},
            {"time", nlohmann::json::array()},
            {"level", nlohmann::json::array()}};
  const int n = run.back()->samples_per_bit;
  const std::size_t wanted = bits * static_cast<std::size_t>(std::max(n, 1));
  std::vector<std::int16_t> samples;
  for (auto it = run.rbegin(); it != run.rend() && samples.size() < wanted; ++it) {
    const auto& packet = (*it)->samples;
    const std::size_t take = std::min(packet.size(), wanted - samples.size());
    samples.insert(samples.begin(), packet.end() - static_cast<std::ptrdiff_t>(take), packet.end());
  }
  const auto shown = analysis::latest_bits(samples, std::max(n, 1), bits);
  const auto points = analysis::reduce_for_drawing(shown, std::max(n, 1), kWaveformPoints);
  const double span_bits = static_cast<double>(shown.size()) / std::max(n, 1);
  const double seconds_per_bit = rate ? std::max(n, 1) / *rate : 1.0;
  nlohmann::json time = nlohmann::json::array();
  for (const double t : points.time) time.push_back((t - span_bits) * seconds_per_bit);
  return {{"bits", shown.size() / static_cast<std::size_t>(std::max(n, 1))},
          {"samplesPerBit", n},
          {"unit", rate ? "s" : "bit"},
          {"time", std::move(time)},
          {"level", points.level}};
}

}  // namespace chainscope
