/*
 * Turns store snapshots into the JSON that the page draws. update() folds packets it has not seen,
 * told by their sequence number, into the eye; if there were any, it works out the spectrum, the
 * waterfall and the eye opening from the newest packets that share a bit period, and then gathers
 * the results in one shared object. apply() belongs before update(): it resets what a changed
 * setting touches and makes the held packets count as new. waveform() is static and works from a
 * snapshot alone, with time 0 at a trigger or at the newest sample.
 */
#include "chainscope/signal_views.h"

#include <algorithm>
#include <cmath>

#include "analysis/eye_opening.h"
#include "analysis/peak_markers.h"
#include "analysis/trigger.h"
#include "analysis/waveform_window.h"

namespace chainscope {

namespace {

constexpr std::size_t kEyeTraces = 64;             // distinct traces drawn at most
constexpr std::size_t kEyePoints = 129;            // points per trace at most
constexpr std::size_t kSpectrumSamples = 1 << 17;  // newest samples averaged
constexpr std::size_t kSpectrumPoints = 2048;      // bins sent at most (peak-held)
constexpr std::size_t kWaveformPoints = 4000;
constexpr std::size_t kWaterfallRows = 80;  // the latest spectra
constexpr std::size_t kWaterfallColumns = 256;
constexpr std::size_t kPeakSpacing = 4;  // bins: Hann's main lobe, either side

using Packets = std::vector<std::shared_ptr<const PacketStore::Packet>>;

// The newest packets that share the newest packet's bit period, oldest first.
Packets newest_run(const PacketStore::Snapshot& snapshot) {
  Packets run;
  if (snapshot.packets.empty()) return run;
  const int n = snapshot.packets.back()->samples_per_bit;
  // The walk goes back from the newest packet and stops at the first other bit period: 8, 4, 8, 8
  // gives the last two, not the first 8. base() then points just after the packet that stopped it.
  auto it = snapshot.packets.rbegin();
  while (it != snapshot.packets.rend() && (*it)->samples_per_bit == n) ++it;
  run.assign(it.base(), snapshot.packets.end());
  return run;
}

// To 0.01: enough for a plot, and short in JSON.
double hundredths(double value) { return std::round(value * 100) / 100; }

nlohmann::json frequency_json(std::size_t bin, const analysis::Spectrum& spectrum, int n,
                              std::optional<double> rate) {
  // Bin 256 of a 1024-point transform is 0.25 cycles per sample; with 8 samples per bit that is 2
  // cycles per bit, and at 1,000,000 samples a second 250,000 Hz.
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
    : rate_(rate), waterfall_(kWaterfallRows, kWaterfallColumns) {
  apply(settings_);
}

void SignalViews::apply(const ViewSettings& settings) {
  // eye_ is null just in the constructor's call, where settings is settings_ itself and no
  // comparison would find a difference.
  const bool first = eye_ == nullptr;
  if (first || settings.eye_packets != settings_.eye_packets ||
      settings.eye_bits != settings_.eye_bits)
    eye_ = std::make_unique<analysis::EyePersistence>(settings.eye_packets, kEyeTraces, kEyePoints,
                                                      settings.eye_bits);
  if (first || settings.averaging != settings_.averaging ||
      settings.average_count != settings_.average_count || settings.max_hold != settings_.max_hold)
    average_.set(settings.averaging, settings.average_count);
  // Spectra of another length have other bins, so the old average and the old rows cannot be
  // carried over.
  if (settings.fft_size != settings_.fft_size) {
    average_.clear();
    waterfall_.clear();
  }
  // The analysis loop calls apply() each round, mostly with equal settings, which must leave the
  // state alone. The comparison is by JSON, so a change of any setting written there counts, even
  // one of the trigger.
  const bool changed = !first && view_settings_json(settings) != view_settings_json(settings_);
  settings_ = settings;
  // update() takes sequences above last_sequence_, so 0 makes the held packets new. Without this,
  // a chain that has stopped sending would keep showing views made under the old settings.
  if (changed) last_sequence_ = 0;  // fold the packets held again, under the new settings
}

// The snapshot must hold a packet, because run.back() is read unchecked; update() calls this just
// after folding one.
void SignalViews::update_spectrum(const PacketStore::Snapshot& snapshot) {
  const Packets run = newest_run(snapshot);
  const int n = run.back()->samples_per_bit;
  // The newest samples up to the budget, packet by packet.
  std::vector<std::span<const std::int16_t>> runs;
  std::size_t total = 0;
  for (auto it = run.rbegin(); it != run.rend() && total < kSpectrumSamples; ++it) {
    std::span<const std::int16_t> samples((*it)->samples);
    // The packet that crosses the budget gives its newest part: with 131,072 samples wanted and
    // packets of 100,000, the second gives its last 31,072. The spans point into the packets,
    // which run keeps alive, and stay separate so that the packet boundaries are not lost.
    samples = samples.last(std::min(samples.size(), kSpectrumSamples - total));
    total += samples.size();
    runs.push_back(samples);
  }
  std::size_t longest = 0;
  for (const auto& r : runs) longest = std::max(longest, r.size());
  std::size_t length = analysis::spectrum_length(n, longest);
  // A chosen size replaces the automatic one and is halved until it fits the longest run: 4096
  // with 1500 samples becomes 2048, then 1024. Halving stops at 64, and a size that is still too
  // long leaves no spectrum.
  if (settings_.fft_size != 0 && length != 0) {
    length = settings_.fft_size;
    while (length > longest && length > 64) length /= 2;  // no longer than the runs there are
  }
  if (length == 0 || length > longest) {
    spectrum_ = nullptr;
    return;
  }
  // One PowerSpectrum is kept per length and built on first use, so going back to an earlier
  // length does not build it again.
  auto& power = spectra_[length];
  if (!power) power = std::make_unique<analysis::PowerSpectrum>(length);
  analysis::Spectrum spectrum = power->average(runs);
  // Returning here keeps an empty result out of the average and the waterfall. The spectrum
  // becomes null, while waterfall_json_ keeps its last rows.
  if (spectrum.segments == 0) {
    spectrum_ = nullptr;
    return;
  }
  // The averaged levels replace the raw ones, so the waterfall, the main lobe, the peaks and the
  // plotted points below agree with each other.
  spectrum.level_db = average_.add(spectrum.level_db);
  waterfall_.add(spectrum.level_db);
  const analysis::MainLobe lobe = analysis::main_lobe(spectrum.level_db);

  // At most kSpectrumPoints points, each the strongest bin of its group, so lines stay visible.
  const std::size_t bins = spectrum.level_db.size();
  // Rounded up, so the limit holds: 4097 bins give (4097 + 2047) / 2048 = 3 bins a group and 1366
  // points, where rounding down would give groups of 2 and 2049 points.
  const std::size_t group = (bins + kSpectrumPoints - 1) / kSpectrumPoints;
  nlohmann::json bin_list = nlohmann::json::array(), level = nlohmann::json::array(),
                 held = nlohmann::json::array();
  const auto& max_hold = average_.max_hold();
  for (std::size_t first = 0; first < bins; first += group) {
    const auto begin = spectrum.level_db.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end =
        spectrum.level_db.begin() + static_cast<std::ptrdiff_t>(std::min(first + group, bins));
    const auto strongest = std::max_element(begin, end);
    // The strongest bin's own index is sent, not the start of its group, so a line is drawn at its
    // true frequency.
    bin_list.push_back(strongest - spectrum.level_db.begin());
    level.push_back(hundredths(*strongest));
    // The held maximum is looked for separately and may lie in another bin of the group; it is
    // still drawn at the bin listed above.
    if (settings_.max_hold)
      held.push_back(hundredths(*std::max_element(
          max_hold.begin() + static_cast<std::ptrdiff_t>(first),
          max_hold.begin() + static_cast<std::ptrdiff_t>(std::min(first + group, bins)))));
  }
  nlohmann::json peaks = nlohmann::json::array();
  for (const std::size_t bin :
       analysis::peak_markers(spectrum.level_db, settings_.peaks, kPeakSpacing))
    peaks.push_back(frequency_json(bin, spectrum, n, rate_));
  spectrum_ = {{"fftLength", spectrum.fft_length}, {"segments", spectrum.segments},
               {"averaged", average_.averaged()},  {"samplesPerBit", n},
               {"bins", std::move(bin_list)},      {"levelDb", std::move(level)},
               {"peaks", std::move(peaks)}};
  if (settings_.max_hold) spectrum_["maxHoldDb"] = std::move(held);
  if (bins >= 4) {
    spectrum_["peak"] = frequency_json(lobe.peak, spectrum, n, rate_);
    spectrum_["mainLobe"] = {{"low", frequency_json(lobe.low, spectrum, n, rate_)},
                             {"high", frequency_json(lobe.high, spectrum, n, rate_)}};
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : waterfall_.rows()) {
    nlohmann::json cells = nlohmann::json::array();
    for (const float db : row) cells.push_back(std::lround(db));  // a colour per dB is plenty
    rows.push_back(std::move(cells));
  }
  waterfall_json_ = {{"fftLength", spectrum.fft_length},
                     {"samplesPerBit", n},
                     {"binsPerColumn", waterfall_.bins_per_column()},
                     {"bins", waterfall_.bins()},
                     {"lowestDb", hundredths(waterfall_.lowest_db())},
                     {"highestDb", hundredths(waterfall_.highest_db())},
                     {"rows", std::move(rows)}};
}

// Over the packets the eye holds, so the number agrees with the traces drawn.
void SignalViews::update_eye_opening(const PacketStore::Snapshot& snapshot) {
  const Packets run = newest_run(snapshot);
  std::vector<std::int16_t> samples;
  std::size_t taken = 0;
  // The walk goes from new to old and puts each packet in front, so the samples end up in time
  // order.
  for (auto it = run.rbegin(); it != run.rend() && taken < settings_.eye_packets; ++it, ++taken)
    samples.insert(samples.begin(), (*it)->samples.begin(), (*it)->samples.end());
  const int n = run.empty() ? 0 : run.back()->samples_per_bit;
  const auto opening = analysis::eye_opening(samples, n);
  if (!opening) {
    opening_ = nullptr;
    return;
  }
  // The instant is given in samples and in bits: 6 at 8 samples per bit is 0.75.
  opening_ = {{"height", opening->height},
              {"instant", opening->instant},
              {"instantBits", static_cast<double>(opening->instant) / n},
              {"threshold", opening->threshold},
              {"upper", opening->upper},
              {"lower", opening->lower},
              {"open", opening->height > 0}};
}

nlohmann::json SignalViews::eye_json() const {
  nlohmann::json traces = nlohmann::json::array();
  for (const auto& trace : eye_->traces())
    traces.push_back({{"level", trace.level}, {"count", trace.count}, {"age", trace.age}});
  const auto& layout = eye_->layout();
  return {{"samplesPerBit", layout.samples_per_bit},
          {"bitsPerPoint", layout.bits_per_point},
          {"points", layout.points},
          {"bits", layout.bits},
          {"persistencePackets", settings_.eye_packets},
          {"opening", opening_},
          {"traces", std::move(traces)}};
}

void SignalViews::update(const PacketStore::Snapshot& snapshot) {
  bool fresh = false;
  // Only the newest packets matter to the persistence; older new ones would fall out at once.
  std::size_t first_new = snapshot.packets.size();
  // With sequences 5 to 9 held, last_sequence_ 6 and eye_packets 2, the walk takes 9 and 8 and
  // stops before 7, which is new but beyond the persistence.
  while (first_new > 0 && snapshot.packets[first_new - 1]->sequence > last_sequence_ &&
         snapshot.packets.size() - first_new < settings_.eye_packets)
    --first_new;
  // After a settings change the eye may still hold the packets about to be folded again; clearing
  // it keeps them from counting twice. This must come before the loop, which moves last_sequence_
  // on.
  if (last_sequence_ == 0) eye_->clear();
  for (std::size_t i = first_new; i < snapshot.packets.size(); ++i) {
    const auto& packet = *snapshot.packets[i];
    eye_->add_packet(packet.samples, packet.samples_per_bit);
    last_sequence_ = packet.sequence;
    fresh = true;
  }
  // Without new packets the spectrum, the waterfall and the opening keep their last values, while
  // the counts and the settings below are still refreshed.
  if (fresh) {
    update_spectrum(snapshot);
    update_eye_opening(snapshot);
  }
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
      {"spectrum", spectrum_},
      {"waterfall", waterfall_json_},
      {"settings", view_settings_json(settings_)}};
}

namespace {

// Has the same members as a full waveform, so the page reads both alike.
nlohmann::json empty_waveform(std::optional<double> rate, nlohmann::json trigger) {
  return {{"bits", 0},
          {"samplesPerBit", 0},
          {"unit", rate ? "s" : "bit"},
          {"time", nlohmann::json::array()},
          {"level", nlohmann::json::array()},
          {"trigger", std::move(trigger)}};
}

// The newest samples of run, at least `wanted` of them and the whole newest
// packet, with where each packet starts among them.
struct Stream {
  std::vector<std::int16_t> samples;
  std::vector<std::size_t> starts;  // ascending
};

Stream newest_samples(const Packets& run, std::size_t wanted) {
  std::vector<const std::vector<std::int16_t>*> taken;
  std::size_t total = 0;
  // Whole packets are taken, so the total may pass wanted: 250 wanted from packets of 100 takes
  // three, with starts at 0, 100 and 200. The test for an empty list takes the newest packet even
  // when wanted is 0.
  for (auto it = run.rbegin(); it != run.rend() && (total < wanted || taken.empty()); ++it) {
    taken.push_back(&(*it)->samples);
    total += (*it)->samples.size();
  }
  Stream stream;
  stream.samples.reserve(total);
  // taken runs from new to old, so it is walked backwards to put the oldest first; that also makes
  // starts ascend.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    stream.starts.push_back(stream.samples.size());
    stream.samples.insert(stream.samples.end(), (*it)->begin(), (*it)->end());
  }
  return stream;
}

}  // namespace

nlohmann::json SignalViews::waveform(const PacketStore::Snapshot& snapshot, std::size_t bits,
                                     std::optional<double> rate, const ViewSettings& settings) {
  const Packets run = newest_run(snapshot);
  const bool triggered = settings.trigger != ViewSettings::Trigger::kFree;
  nlohmann::json trigger = {{"armed", triggered}, {"found", false}, {"position", 0.0}};
  if (run.empty()) return empty_waveform(rate, std::move(trigger));
  // At least 1, because the sizes and times below are divided by n.
  const int n = std::max(run.back()->samples_per_bit, 1);
  const std::size_t wanted = bits * static_cast<std::size_t>(n);
  const double seconds_per_bit = rate ? n / *rate : 1.0;

  std::span<const std::int16_t> shown;
  double origin_bits = 0;  // where time 0 lies, in bit periods from the first sample shown
  // Declared outside the branch because shown points into its samples until the points are drawn
  // from it.
  Stream stream;
  if (triggered) {
    // Twice the window, so that the trigger can sit anywhere in it and still be the newest.
    const std::size_t before = static_cast<std::size_t>(std::lround(settings.position * wanted));
    // A frame start needs the newest packet whole and the end of the one before.
    stream = newest_samples(run, std::max(2 * wanted + 1, run.back()->samples.size() + before + 1));
    // 10 bits of 8 samples make wanted 80; position 0.25 puts 20 samples before the trigger and
    // leaves 60 after it. The min keeps the unsigned subtraction from wrapping.
    const std::size_t after = wanted - std::min(before, wanted);
    const auto at =
        settings.trigger == ViewSettings::Trigger::kEdge
            ? analysis::find_edge(stream.samples, settings.level, settings.edge, before, after)
            : analysis::find_packet_start(stream.starts, stream.samples.size(), before, after);
    if (at) {
      // Relies on the search leaving at least before samples ahead of the trigger and after
      // samples from it on; otherwise the subspan would leave the stream. With 20 samples before
      // at 8 per bit, time starts at -2.5 bits.
      shown = std::span<const std::int16_t>(stream.samples).subspan(*at - before, wanted);
      origin_bits = static_cast<double>(before) / n;
      trigger["found"] = true;
      trigger["position"] = settings.position;
    } else if (settings.normal) {
      return empty_waveform(rate, std::move(trigger));  // the page keeps the last trace
    }
  }
  // Reached with a window when free-running, and in auto mode when no trigger was found; the
  // answer then still says armed, with found false. Nothing points into the old stream here, so it
  // can be replaced.
  if (shown.empty()) {
    stream = newest_samples(run, wanted);
    shown = analysis::latest_bits(stream.samples, n, bits);
    origin_bits = static_cast<double>(shown.size()) / n;  // 0 at the newest sample
  }
  const auto points = analysis::reduce_for_drawing(shown, n, kWaveformPoints);
  nlohmann::json time = nlohmann::json::array();
  // Point times come in bit periods. At 8 samples per bit and 1,000,000 samples a second a bit
  // lasts 8 microseconds, so t = 2 with the origin at 2.5 becomes -4 microseconds.
  for (const double t : points.time) time.push_back((t - origin_bits) * seconds_per_bit);
  // Counts the whole bits shown, which may be fewer than asked for when few samples are held.
  return {{"bits", shown.size() / static_cast<std::size_t>(n)},
          {"samplesPerBit", n},
          {"unit", rate ? "s" : "bit"},
          {"time", std::move(time)},
          {"level", points.level},
          {"trigger", std::move(trigger)}};
}

}  // namespace chainscope
