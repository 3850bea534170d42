#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The static plot of shaped samples: the signal, its eye and its spectrum in
// one SVG or PNG, drawn by gnuplot. No CORBA: the launcher gives it the
// packets a run printed, chainctl those it tapped from a live port.
namespace plot {

// The stem of a plot's temporary work directory (support/paths.h).
inline constexpr const char* kPlotWorkStem = "chainrun-plot";

// The panels drawn besides the signal, the eye and the spectrum.
struct PlotPanels {
  bool waterfall = false;  // the spectrogram over the packets drawn, below the spectrum
};

// The plot formats by file extension: ".svg" or ".png"; empty when unsupported.
std::string plot_terminal(const std::filesystem::path& file, const PlotPanels& panels = {});

using SamplePacket = std::vector<std::int16_t>;

// What one packet is, told by its length: a bit frame or a zero packet of the
// generator at some samples per bit, or else a packet at the configured value.
struct PacketKind {
  enum Kind { kFrame, kZeroPacket, kOther, kUnknown } kind;
  int samples_per_bit;  // 0 when unknown
};

PacketKind packet_kind(std::size_t samples, int configured_samples_per_bit);

// The packets a plot shows, and what it says about them.
struct PlotSelection {
  int samples_per_bit = 0;                 // of the packets drawn; 0 when none can be
  std::vector<const SamplePacket*> drawn;  // every packet at that bit period
  const SamplePacket* signal = nullptr;    // the one whose bits the signal panel shows
  bool signal_is_frame = false;            // then it shows the preamble's end and the tail
  std::string summary;                     // packets by kind and bit period, for the title
};

// The first frame decides the bit period drawn (else the first packet whose
// period is known); packets at other periods are counted in the summary only,
// which also tells how many were printed when that is more than the plot kept.
PlotSelection select_for_plot(const std::vector<SamplePacket>& packets,
                              int configured_samples_per_bit, std::uint64_t printed = 0);

// Draws, with gnuplot, the shaped signal (the end of the first frame's preamble
// and the start of its tail, the boundary marked), its eye diagram over two
// bit periods with the eye opening measured, and its averaged power spectrum
// with the main lobe, and on request its waterfall. Zero packets, any bit period and one changed during the
// run are drawn as what they are; no packets give a plot that says so.
// printed: the packets the run printed, when more than it kept for the plot.
// Throws std::runtime_error.
void draw_plot(const std::filesystem::path& file, const std::vector<SamplePacket>& packets,
               int configured_samples_per_bit, const std::string& title, std::uint64_t printed = 0,
               const PlotPanels& panels = {});

}  // namespace plot
