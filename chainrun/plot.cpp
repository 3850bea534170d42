#include "chainrun/plot.h"

#include <fstream>
#include <stdexcept>

#include "chainrun/waveform_facts.h"
#include "support/child.h"
#include "support/paths.h"

namespace chainrun {

namespace fs = std::filesystem;

std::string plot_terminal(const fs::path& file) {
  const auto extension = file.extension().string();
  if (extension == ".svg") return "svg size 1200,800 dynamic enhanced font 'sans,11'";
  if (extension == ".png") return "pngcairo size 1200,800 enhanced font 'sans,10'";
  return {};
}

namespace {

// gnuplot takes the file names from the script: keep them out of its quoting.
std::string quoted(const fs::path& path) {
  const std::string text = path.string();
  if (text.find_first_of("'\n") != std::string::npos)
    throw std::runtime_error("plot file name must not contain a quote or a newline: " + text);
  return "'" + text + "'";
}

}  // namespace

void draw_plot(const fs::path& file, const std::vector<std::int16_t>& samples, int samples_per_bit,
               const std::string& title) {
  const std::string terminal = plot_terminal(file);
  if (terminal.empty())
    throw std::runtime_error("plot file must end in .svg or .png: " + file.string());
  if (samples.empty()) throw std::runtime_error("no samples to plot");
  const int n = samples_per_bit > 0 ? samples_per_bit : 1;

  const fs::path dir = support::make_temp_directory("chainrun-plot");
  const fs::path signal = dir / "signal.dat", eye = dir / "eye.dat", script = dir / "plot.gp";

  // The signal around the end of the first frame (the last bits of the
  // preamble and the tail), and every two-bit window for the eye.
  const std::size_t frame =
      std::min<std::size_t>(samples.size(), waveform::kFrameBits * static_cast<std::size_t>(n));
  const std::size_t shown = std::min<std::size_t>(frame, static_cast<std::size_t>(100 * n));
  {
    std::ofstream out(signal);
    for (std::size_t i = frame - shown; i < frame; ++i)
      out << static_cast<double>(i) / n << ' ' << samples[i] << '\n';
  }
  {
    std::ofstream out(eye);
    const std::size_t bits = samples.size() / n;
    for (std::size_t b = 0; b + 2 <= bits; ++b) {
      for (int j = 0; j <= 2 * n && b * n + j < samples.size(); ++j)
        out << static_cast<double>(j) / n << ' ' << samples[b * n + j] << '\n';
      out << "\n";  // a blank line ends one trace
    }
  }
  {
    std::ofstream out(script);
    out << "set terminal " << terminal << "\n"
        << "set output " << quoted(file) << "\n"
        << "set multiplot layout 2,1 title " << quoted(title) << "\n"
        << "set grid\n"
        << "set title 'Shaped signal: end of the first frame (preamble, then the 68-bit tail)'\n"
        << "set xlabel 'time (bit periods from the start of the frame)'\nset ylabel 'sample value "
           "(16-bit level)'\n"
        << "plot " << quoted(signal)
        << " using 1:2 with steps lw 1.5 lc rgb '#1f77b4' title 'samples'\n"
        << "set title 'Eye diagram (two bit periods per trace)'\n"
        << "set xlabel 'time within the window (bit periods)'\nset ylabel 'sample value (16-bit "
           "level)'\n"
        << "plot " << quoted(eye) << " using 1:2 with lines lw 0.6 lc rgb '#80d62728' notitle\n"
        << "unset multiplot\n";
  }
  std::string errors;
  auto collect = [&errors](const std::string& line) { errors += line + "\n"; };
  support::Child gnuplot(
      support::find_program("gnuplot", "gnuplot-nox"), {script.string()}, {},
      [](const std::string&) {}, collect);
  const auto status = gnuplot.wait_exit(std::chrono::seconds(60));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!status || *status != 0) throw std::runtime_error("gnuplot failed: " + errors);
}

}  // namespace chainrun
