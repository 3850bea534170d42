/*
 * Turns sample packets into an SVG or PNG by writing gnuplot data files and a script, running
 * gnuplot and copying out the finished image. draw_plot leads: select_for_plot picks the packets
 * of one bit period, then plot_script gathers the script from the panel functions, which write
 * their data files as they go. The selection holds pointers into the caller's packets, so those
 * must stay unchanged until the drawing is done. The panels share one gnuplot session, so what one
 * sets up for itself has to be undone before the next.
 */
#include "plot/static_plot.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "analysis/eye.h"
#include "analysis/eye_opening.h"
#include "analysis/power_density.h"
#include "analysis/waterfall.h"
#include "support/child.h"
#include "support/files.h"
#include "support/paths.h"
#include "waveform/facts.h"

namespace plot {

namespace fs = std::filesystem;

// The extension is compared as written, so ".SVG" gives the empty string that draw_plot refuses.
// The height grows from 1100 to 1450 to make room for the fourth panel.
std::string plot_terminal(const fs::path& file, const PlotPanels& panels) {
  const auto extension = file.extension().string();
  const std::string size = panels.waterfall ? "size 1200,1450" : "size 1200,1100";
  if (extension == ".svg") return "svg " + size + " dynamic enhanced font 'sans,11'";
  if (extension == ".png") return "pngcairo " + size + " enhanced font 'sans,10'";
  return {};
}

// Where a length fits several kinds, the order of the tests decides: frame, then zero packet, then
// the configured value. A packet k times kFrameLength long has k samples per bit. A packet of
// known kind is therefore a whole number of bit periods long, which eye_panel needs when it joins
// packets.
PacketKind packet_kind(std::size_t samples, int configured) {
  using waveform::kFrameLength, waveform::kZeroPacketLength;
  if (samples != 0 && samples % kFrameLength == 0)
    return {PacketKind::kFrame, static_cast<int>(samples / kFrameLength)};
  if (samples != 0 && samples % kZeroPacketLength == 0)
    return {PacketKind::kZeroPacket, static_cast<int>(samples / kZeroPacketLength)};
  // Zero and negative configured values stop here, before the cast to an unsigned type and the
  // remainder.
  if (configured > 0 && samples % static_cast<std::size_t>(configured) == 0)
    return {PacketKind::kOther, configured};
  return {PacketKind::kUnknown, 0};
}

PlotSelection select_for_plot(const std::vector<SamplePacket>& packets, int configured,
                              std::uint64_t printed) {
  PlotSelection selection;
  // (kind, samples per bit) -> packets
  std::map<std::pair<int, int>, std::size_t> counts;
  // Two passes are needed: a frame later in the list can still change the bit period, and with it
  // which packets belong in drawn.
  for (const auto& packet : packets) {
    const PacketKind kind = packet_kind(packet.size(), configured);
    ++counts[{kind.kind, kind.samples_per_bit}];
    // True at most once. With a zero packet at 8 samples per bit, a frame at 10 and a frame at 8,
    // the signal is first the zero packet, then the frame at 10, and stays there.
    const bool first_frame = kind.kind == PacketKind::kFrame && !selection.signal_is_frame;
    if (kind.samples_per_bit != 0 && (selection.signal == nullptr || first_frame)) {
      selection.signal = &packet;
      selection.signal_is_frame = kind.kind == PacketKind::kFrame;
      selection.samples_per_bit = kind.samples_per_bit;
    }
  }
  // A packet of unknown period yields 0, which cannot equal the nonzero period tested first, so it
  // is counted but not drawn.
  for (const auto& packet : packets)
    if (selection.samples_per_bit != 0 &&
        packet_kind(packet.size(), configured).samples_per_bit == selection.samples_per_bit)
      selection.drawn.push_back(&packet);

  // Indexed by PacketKind::Kind, so the rows must keep the order of the enumerators.
  static const char* const names[][2] = {
      {"bit frame", "bit frames"},
      {"zero packet", "zero packets"},
      {"other packet", "other packets"},
      {"packet of unknown bit period", "packets of unknown bit period"}};
  // Example: three packets kept of ten printed can give "the first 3 of the 10 packets printed: 2
  // bit frames at 8 samples per bit, 1 zero packet at 8 samples per bit".
  std::ostringstream summary;
  summary << "the first " << packets.size();
  if (printed > packets.size())  // the plot keeps the first frames only
    summary << " of the " << printed << " packets printed";
  else
    summary << (packets.size() == 1 ? " packet" : " packets");
  const char* separator = ": ";
  // The map sorts by kind and then by samples per bit, so bit frames come first and unknown
  // packets last, whatever order they arrived in.
  for (const auto& [key, count] : counts) {
    summary << separator << count << " " << names[key.first][count == 1 ? 0 : 1];
    if (key.second != 0) summary << " at " << key.second << " samples per bit";
    separator = ", ";
  }
  selection.summary = summary.str();
  return selection;
}

namespace {

// A gnuplot string in single quotes, where a quote is written twice.
std::string quoted(const std::string& text) {
  // A newline would end the gnuplot command inside the string, and single quotes offer no escape
  // for it, so such a text is refused.
  if (text.find('\n') != std::string::npos)
    throw std::runtime_error("a plot text must not hold a newline: " + text);
  std::string out = "'";
  // Example: it's becomes 'it''s'.
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Few enough bits that every pulse's two lobes can be told apart at the plot's width.
constexpr std::size_t kShownPreambleBits = 8;  // before the tail
constexpr std::size_t kShownTailBits = 24;     // of the tail's 68
constexpr std::size_t kShownBits = 128;        // of a packet that is not a frame

// The signal panel's data and script: bit periods on x, counted from the frame's start.
std::string signal_panel(const PlotSelection& selection, const fs::path& data) {
  // Called only when samples_per_bit is nonzero. select_for_plot sets that together with signal,
  // so the pointer is not null and n can divide.
  const SamplePacket& samples = *selection.signal;
  const std::size_t n = static_cast<std::size_t>(selection.samples_per_bit);
  const std::size_t bits = samples.size() / n;
  // A frame is shown from 8 bits before the preamble's end. The subtraction is unsigned, so
  // PREAMBLE_LENGTH must not be below kShownPreambleBits.
  const std::size_t first =
      selection.signal_is_frame ? waveform::PREAMBLE_LENGTH - kShownPreambleBits : 0;
  // Example without a frame: 1000 samples at 4 per bit are 250 bits, cut to 128; at 10 per bit
  // they are 100 bits and all are shown.
  const std::size_t last = selection.signal_is_frame
                               ? std::min(bits, waveform::PREAMBLE_LENGTH + kShownTailBits)
                               : std::min(bits, kShownBits);
  std::ostringstream rows;
  // x is the sample number in bit periods: at 8 samples per bit, sample 12 lies at 1.5.
  for (std::size_t i = first * n; i < last * n; ++i)
    rows << static_cast<double>(i) / n << ' ' << samples[i] << '\n';
  support::write_file(data, rows.str());
  std::ostringstream script;
  if (selection.signal_is_frame) {
    const std::size_t boundary = waveform::PREAMBLE_LENGTH;
    script << "set title 'Shaped signal: the end of the first bit frame, " << n
           << " samples per bit'\n"
           << "set arrow 1 from " << boundary << ", graph 0 to " << boundary
           << ", graph 1 nohead dt 2 lw 1.5 lc rgb '#444444'\n"
           << "set label 1 'preamble (ones)' at " << boundary << ", graph 1.04 right offset -1,0\n"
           << "set label 2 'tail (" << waveform::BST_LENGTH << " bits), its first "
           << kShownTailBits << " shown' at " << boundary << ", graph 1.04 left offset 1,0\n"
           << "set xlabel 'time (bit periods from the start of the frame)'\n";
  } else {
    script << "set title 'Shaped signal: the first " << last << " bits of the first packet, " << n
           << " samples per bit'\n"
           << "set xlabel 'time (bit periods from the start of the packet)'\n";
  }
  // The axis spans the data exactly, not out to the next round tick.
  script << "set xrange [" << first << ":" << last << "]\nset ylabel 'sample level'\nplot "
         << quoted(data.string()) << " using 1:2 with lines lw 1.2 lc rgb '#1f77b4' notitle\n"
         << "unset arrow 1\nunset label 1\nunset label 2\nset autoscale x\n";
  return script.str();
}

std::string eye_panel(const PlotSelection& selection, const fs::path& data) {
  constexpr std::size_t kTraces = 400, kPoints = 257;
  analysis::EyePersistence eye(selection.drawn.size(), kTraces, kPoints);
  for (const SamplePacket* packet : selection.drawn)
    eye.add_packet(*packet, selection.samples_per_bit);
  const auto traces = eye.traces();
  const double step = eye.layout().bits_per_point;
  // The opening is measured over all drawn packets as one stream. Each is a whole number of bits
  // long at the same period, so joining them keeps the bit boundaries aligned.
  std::vector<std::int16_t> stream;
  for (const SamplePacket* packet : selection.drawn)
    stream.insert(stream.end(), packet->begin(), packet->end());
  const auto opening = analysis::eye_opening(stream, selection.samples_per_bit);
  std::ostringstream rows;
  // Each trace starts again at x = 0, and step turns a point's number into bit periods.
  for (const auto& trace : traces) {
    for (std::size_t j = 0; j < trace.level.size(); ++j)
      rows << j * step << ' ' << trace.level[j] << '\n';
    rows << '\n';  // a blank line ends one trace
  }
  support::write_file(data, rows.str());
  std::ostringstream script;
  script << "set title 'Eye diagram: two bit periods from every bit boundary, " << traces.size()
         << (traces.size() == 1 ? " distinct trace'\n" : " distinct traces'\n")
         << "set xlabel 'time within the trace (bit periods)'\nset ylabel 'sample level'\n";
  // No measured opening and one of height zero or less both take the closed branch.
  if (opening && opening->height > 0) {
    // The opening at the sampling instant, in each bit of the trace.
    const double at = static_cast<double>(opening->instant) / selection.samples_per_bit;
    // Example: instant 5 at 8 samples per bit gives at = 0.625, so the arrows stand at 0.625 and
    // 1.625.
    for (int bit = 0; bit < 2; ++bit)
      script << "set arrow " << 4 + bit << " from " << at + bit << ", " << opening->lower << " to "
             << at + bit << ", " << opening->upper << " heads lw 2 lc rgb '#1f77b4' front\n";
    script << "set label 6 sprintf('eye opening %g at %.3f bit (%d samples in)', "
           << opening->height << ", " << at << ", " << opening->instant
           << ") at graph 0.01, graph 1.04 left\n";
  } else {
    script << "set label 6 'the eye is closed' at graph 0.01, graph 1.04 left\n";
  }
  // The leading 60 in the colour is gnuplot's alpha channel: single traces are partly transparent
  // and grow denser where many overlap.
  script << "set xrange [0:2]\nplot " << quoted(data.string())
         << " using 1:2 with lines lw 0.8 lc rgb '#60d62728' notitle\nset autoscale x\n"
         << "unset arrow 4\nunset arrow 5\nunset label 6\n";
  return script.str();
}

std::string spectrum_panel(const PlotSelection& selection, const fs::path& data) {
  std::vector<std::span<const std::int16_t>> runs;
  std::size_t longest = 0;
  for (const SamplePacket* packet : selection.drawn) {
    // The span only views the packet. Packets stay separate runs here, not one joined stream as
    // for the eye opening.
    runs.emplace_back(*packet);
    longest = std::max(longest, packet->size());
  }
  const std::size_t length = analysis::spectrum_length(selection.samples_per_bit, longest);
  // Returns before the data file is written, since the script then names none.
  if (length == 0) return "set title 'Power spectrum: too few samples'\nplot NaN notitle\n";
  analysis::PowerSpectrum power(length);
  const analysis::Spectrum spectrum = power.average(runs);
  const analysis::MainLobe lobe = analysis::main_lobe(spectrum.level_db);
  // Bin k lies at k * per_bin. Example: 8 samples per bit and a length of 1024 give 0.0078125, so
  // bin 128 is one cycle per bit.
  const double per_bin = static_cast<double>(selection.samples_per_bit) / length;  // cycles/bit
  std::ostringstream rows;
  for (std::size_t k = 0; k < spectrum.level_db.size(); ++k)
    rows << k * per_bin << ' ' << spectrum.level_db[k] << '\n';
  support::write_file(data, rows.str());
  std::ostringstream script;
  // The lobe's low, peak and high are bin numbers: scaled by per_bin they give x positions, and
  // peak also picks the level shown.
  script << "set title sprintf('Power spectrum: Hann window, %d segments of %d samples averaged', "
         << spectrum.segments << ", " << length << ")\n"
         << "set xlabel 'frequency (cycles per bit period)'\nset ylabel 'level (dBFS)'\n"
         << "set yrange [-140:5]\n"
         << "set object 1 rect from " << lobe.low * per_bin << ", graph 0 to "
         << lobe.high * per_bin
         << ", graph 1 fc rgb '#2ca02c' fs transparent solid 0.15 noborder behind\n"
         << "set arrow 2 from " << lobe.peak * per_bin << ", graph 0 to " << lobe.peak * per_bin
         << ", graph 1 nohead lc rgb '#333333'\n"
         << "set label 3 sprintf(' peak %.3f cycles per bit, %.1f dBFS; main lobe %.3f to %.3f', "
         << lobe.peak * per_bin << ", " << spectrum.level_db[lobe.peak] << ", "
         << lobe.low * per_bin << ", " << lobe.high * per_bin << ") at " << lobe.peak * per_bin
         << ", graph 0.93 left\n"
         << "plot " << quoted(data.string())
         << " using 1:2 with lines lw 1 lc rgb '#9467bd' notitle\n"
         << "unset object 1\nunset arrow 2\nunset label 3\nset autoscale y\n";
  return script.str();
}

// The spectrogram: rows of the spectrum over the drawn packets in time order,
// each row the Welch average of a stretch of one packet (stretches do not
// cross packets, so gaps between them give no false edges).
constexpr std::size_t kWaterfallRows = 160, kWaterfallColumns = 256;

std::string waterfall_panel(const PlotSelection& selection, const fs::path& data) {
  std::size_t longest = 0, total = 0;
  for (const SamplePacket* packet : selection.drawn) {
    longest = std::max(longest, packet->size());
    total += packet->size();
  }
  const std::size_t length = analysis::spectrum_length(selection.samples_per_bit, longest);
  if (length == 0) return "set title 'Waterfall: too few samples'\nplot NaN notitle\n";
  // As many segments a row as keep the rows within kWaterfallRows.
  const std::size_t per_row = std::max<std::size_t>(1, total / length / kWaterfallRows + 1);
  // Example: 1,000,000 samples at length 1024 are 976 segments; 976 / 160 + 1 = 7 segments a row,
  // a stretch of 7168 samples and at most 139 rows. The added 1 rounds up, so the row count stays
  // below 160.
  const std::size_t stretch = per_row * length;
  analysis::PowerSpectrum power(length);
  analysis::Waterfall waterfall(kWaterfallRows * 2, kWaterfallColumns);
  std::vector<double> starts;  // bit periods from the first drawn sample, oldest first
  std::size_t at = 0;
  for (const SamplePacket* packet : selection.drawn) {
    // Only whole stretches make a row; the samples left at a packet's end are not drawn.
    for (std::size_t first = 0; first + stretch <= packet->size(); first += stretch) {
      const std::span<const std::int16_t> run(packet->data() + first, stretch);
      waterfall.add(power.average(std::span(&run, 1)).level_db);
      starts.push_back(static_cast<double>(at + first) / selection.samples_per_bit);
    }
    // The whole packet counts, undrawn end included, so later rows keep their place in time. With
    // packets of 10000 samples and a stretch of 4096, rows start at 0, 4096, 10000 and 14096.
    at += packet->size();
  }
  // The calls to front() and back() below need at least one row.
  if (starts.empty()) return "set title 'Waterfall: too few samples'\nplot NaN notitle\n";
  // Bins a column times the width of a bin in cycles per bit. Example: 2 bins, 8 samples per bit
  // and length 1024 give 0.015625.
  const double per_column = static_cast<double>(waterfall.bins_per_column()) *
                            selection.samples_per_bit / static_cast<double>(length);
  const double row_bits = static_cast<double>(stretch) / selection.samples_per_bit;
  std::ostringstream rows;
  const auto& held = waterfall.rows();  // newest first
  for (std::size_t r = 0; r < held.size(); ++r) {
    // The rows are newest first and starts oldest first, so the index runs backwards. Half a row
    // is added because an image cell is centred on its coordinates; columns get 0.5 for the same
    // reason.
    const double time = starts[starts.size() - 1 - r] + row_bits / 2;
    for (std::size_t c = 0; c < held[r].size(); ++c)
      rows << (c + 0.5) * per_column << ' ' << time << ' ' << held[r][c] << '\n';
    rows << '\n';
  }
  support::write_file(data, rows.str());
  // The colour scale spans what the rows hold, down to the spectrum panel's floor.
  const double highest = waterfall.highest_db();
  // Keeps the scale at least 1 dB wide even when all levels are equal: -30 for both ends gives -31
  // to -30. A lowest level of -200 under a highest of -20 is raised to -140.
  const double lowest = std::min(std::max(waterfall.lowest_db(), -140.0), highest - 1);
  std::ostringstream script;
  // The grid is switched off for the image and on again at the end. The y range runs from the
  // first row's start to the last row's end, since the rows are placed by their centres.
  script << "set title 'Waterfall: " << held.size() << " spectra of " << stretch
         << " samples each, in time order'\n"
         << "set xlabel 'frequency (cycles per bit period)'\n"
         << "set ylabel 'time (bit periods from the first packet drawn)'\n"
         << "set cblabel 'level (dBFS)'\nset cbrange [" << lowest << ":" << highest << "]\n"
         << "set palette rgbformulae 33,13,10\nunset grid\n"
         << "set xrange [0:" << per_column * static_cast<double>(held.front().size()) << "]\n"
         << "set yrange [" << starts.front() << ":" << starts.back() + row_bits << "]\n"
         << "plot " << quoted(data.string()) << " using 1:2:3 with image notitle\n"
         << "unset cblabel\nset autoscale x\nset autoscale y\n"
         << "set grid\n";
  return script.str();
}

// The image ends the way a finished one does: an SVG with its closing tag, a
// PNG with its IEND chunk. A tool that ran out of disk leaves neither.
bool finished_image(const std::string& image, const std::string& extension) {
  // Searched from the end, not demanded as the last bytes, because a line end may follow the tag.
  if (extension == ".svg") return image.rfind("</svg>") != std::string::npos;
  static const std::string kPngEnd("IEND\xae\x42\x60\x82", 8);
  // The size test must come first: the subtraction is unsigned and would wrap for a shorter image.
  return image.size() >= kPngEnd.size() &&
         image.compare(image.size() - kPngEnd.size(), kPngEnd.size(), kPngEnd) == 0;
}

// The temporary directory of one plot, gone with it.
struct WorkDirectory {
  fs::path path = support::make_temp_directory(kPlotWorkStem);
  ~WorkDirectory() {
    // A destructor must not throw, so a failed removal is dropped. It also runs when draw_plot
    // leaves by an exception.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Building the script has a side effect: the panel functions write their data into work, which
// must exist by now.
std::string plot_script(const std::string& terminal, const fs::path& drawn,
                        const std::string& title, const PlotSelection& selection,
                        const PlotPanels& panels, const fs::path& work) {
  std::ostringstream out;
  out << "set terminal " << terminal << "\nset output " << quoted(drawn.string()) << "\nset grid\n";
  const std::string heading = title + ": " + selection.summary;
  // Zero means that no packet had a known period and signal is null, so no panel function may be
  // called. Both ranges are fixed because NaN gives gnuplot nothing to scale the axes by.
  if (selection.samples_per_bit == 0) {
    out << "set title " << quoted(heading) << "\nunset border\nunset tics\n"
        << "set label 'no samples arrived that can be drawn' at graph 0.5, 0.5 center\n"
        << "set xrange [0:1]\nset yrange [0:1]\nplot NaN notitle\n";
  } else {
    // The row count must match the number of panels streamed below. The heading goes through
    // quoted, as the title may hold a quote.
    out << "set multiplot layout " << (panels.waterfall ? 4 : 3) << ",1 title " << quoted(heading)
        << "\n"
        << signal_panel(selection, work / "signal.dat") << eye_panel(selection, work / "eye.dat")
        << spectrum_panel(selection, work / "spectrum.dat");
    if (panels.waterfall) out << waterfall_panel(selection, work / "waterfall.dat");
    out << "unset multiplot\n";
  }
  return out.str();
}

}  // namespace

void draw_plot(const fs::path& file, const std::vector<SamplePacket>& packets,
               int configured_samples_per_bit, const std::string& title, std::uint64_t printed,
               const PlotPanels& panels) {
  const std::string terminal = plot_terminal(file, panels);
  if (terminal.empty())
    throw std::runtime_error("plot file must end in .svg or .png: " + file.string());
  const PlotSelection selection = select_for_plot(packets, configured_samples_per_bit, printed);

  // gnuplot draws into the work directory; the finished image is then copied
  // to file with every write checked, so a failure there has its reason.
  const WorkDirectory work;
  const std::string extension = file.extension().string();
  const fs::path commands = work.path / "plot.gp", drawn = work.path / ("plot" + extension);
  // Script and data must be complete on disk before the child starts to read them.
  support::write_file(commands, plot_script(terminal, drawn, title, selection, panels, work.path));

  // Declared before the child, so it outlives it: collect appends to it by reference.
  std::string errors;
  auto collect = [&errors](const std::string& line) {
    errors += (errors.empty() ? "" : "; ") + line;
  };
  support::Child gnuplot(
      support::find_program("gnuplot", "gnuplot-nox"), {commands.string()}, {},
      [](const std::string&) {}, collect);
  // An empty status means that the time ran out; a nonzero one is reported with the collected
  // lines.
  const auto status = gnuplot.wait_exit(std::chrono::seconds(60));
  if (!status) throw std::runtime_error("gnuplot did not finish within 60 s");
  if (*status != 0)
    throw std::runtime_error("gnuplot failed (status " + std::to_string(*status) + "): " + errors);
  // Exit status 0 is not taken as proof of a whole image, so its end is checked as well.
  const std::string image = support::read_file(drawn);
  if (!finished_image(image, extension))
    throw std::runtime_error("gnuplot left an unfinished plot of " + std::to_string(image.size()) +
                             " bytes" + (errors.empty() ? "" : ": " + errors));
  // Reached only after every check above, so a failed gnuplot run leaves an earlier plot at this
  // path as it was.
  support::write_file(file, image);
}

}  // namespace plot
