#include "chainrun/plot.h"

#include <sstream>
#include <stdexcept>

#include "chainrun/waveform_facts.h"
#include "support/child.h"
#include "support/files.h"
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

// A gnuplot string in single quotes, where a quote is written twice.
std::string quoted(const std::string& text) {
  if (text.find('\n') != std::string::npos)
    throw std::runtime_error("a plot text must not hold a newline: " + text);
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The signal around the end of the first frame: the last bits of the preamble
// and the tail, as "time value" rows.
std::string signal_rows(const std::vector<std::int16_t>& samples, int n) {
  const std::size_t frame =
      std::min<std::size_t>(samples.size(), waveform::kFrameBits * static_cast<std::size_t>(n));
  const std::size_t shown = std::min<std::size_t>(frame, static_cast<std::size_t>(100 * n));
  std::ostringstream out;
  for (std::size_t i = frame - shown; i < frame; ++i)
    out << static_cast<double>(i) / n << ' ' << samples[i] << '\n';
  return out.str();
}

// Every two-bit window for the eye, one trace each, traces apart by a blank line.
std::string eye_rows(const std::vector<std::int16_t>& samples, int n) {
  std::ostringstream out;
  const std::size_t bits = samples.size() / n;
  for (std::size_t b = 0; b + 2 <= bits; ++b) {
    for (int j = 0; j <= 2 * n && b * n + j < samples.size(); ++j)
      out << static_cast<double>(j) / n << ' ' << samples[b * n + j] << '\n';
    out << "\n";
  }
  return out.str();
}

std::string script(const std::string& terminal, const fs::path& output, const std::string& title,
                   const fs::path& signal, const fs::path& eye) {
  std::ostringstream out;
  out << "set terminal " << terminal << "\n"
      << "set output " << quoted(output.string()) << "\n"
      << "set multiplot layout 2,1 title " << quoted(title) << "\n"
      << "set grid\n"
      << "set title 'Shaped signal: end of the first frame (preamble, then the 68-bit tail)'\n"
      << "set xlabel 'time (bit periods from the start of the frame)'\nset ylabel 'sample value "
         "(16-bit level)'\n"
      << "plot " << quoted(signal.string())
      << " using 1:2 with steps lw 1.5 lc rgb '#1f77b4' title 'samples'\n"
      << "set title 'Eye diagram (two bit periods per trace)'\n"
      << "set xlabel 'time within the window (bit periods)'\nset ylabel 'sample value (16-bit "
         "level)'\n"
      << "plot " << quoted(eye.string())
      << " using 1:2 with lines lw 0.6 lc rgb '#80d62728' notitle\n"
      << "unset multiplot\n";
  return out.str();
}

// The image ends the way a finished one does: an SVG with its closing tag, a
// PNG with its IEND chunk. A tool that ran out of disk leaves neither.
bool finished_image(const std::string& image, const std::string& extension) {
  if (extension == ".svg") return image.rfind("</svg>") != std::string::npos;
  static const std::string kPngEnd("IEND\xae\x42\x60\x82", 8);
  return image.size() >= kPngEnd.size() &&
         image.compare(image.size() - kPngEnd.size(), kPngEnd.size(), kPngEnd) == 0;
}

// The temporary directory of one plot, gone with it.
struct WorkDirectory {
  fs::path path = support::make_temp_directory(kPlotWorkStem);
  ~WorkDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

void draw_plot(const fs::path& file, const std::vector<std::int16_t>& samples, int samples_per_bit,
               const std::string& title) {
  const std::string terminal = plot_terminal(file);
  if (terminal.empty())
    throw std::runtime_error("plot file must end in .svg or .png: " + file.string());
  if (samples.empty()) throw std::runtime_error("no samples to plot");
  const int n = samples_per_bit > 0 ? samples_per_bit : 1;

  // gnuplot draws into the work directory; the finished image is then copied
  // to file with every write checked, so a failure there has its reason.
  const WorkDirectory work;
  const std::string extension = file.extension().string();
  const fs::path signal = work.path / "signal.dat", eye = work.path / "eye.dat",
                 commands = work.path / "plot.gp", drawn = work.path / ("plot" + extension);
  support::write_file(signal, signal_rows(samples, n));
  support::write_file(eye, eye_rows(samples, n));
  support::write_file(commands, script(terminal, drawn, title, signal, eye));

  std::string errors;
  auto collect = [&errors](const std::string& line) {
    errors += (errors.empty() ? "" : "; ") + line;
  };
  support::Child gnuplot(
      support::find_program("gnuplot", "gnuplot-nox"), {commands.string()}, {},
      [](const std::string&) {}, collect);
  const auto status = gnuplot.wait_exit(std::chrono::seconds(60));
  if (!status) throw std::runtime_error("gnuplot did not finish within 60 s");
  if (*status != 0)
    throw std::runtime_error("gnuplot failed (status " + std::to_string(*status) + "): " + errors);
  const std::string image = support::read_file(drawn);
  if (!finished_image(image, extension))
    throw std::runtime_error("gnuplot left an unfinished plot of " + std::to_string(image.size()) +
                             " bytes" + (errors.empty() ? "" : ": " + errors));
  support::write_file(file, image);
}

}  // namespace chainrun
