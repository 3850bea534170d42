#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace chainrun {

// The stem of a plot's temporary work directory (support/paths.h).
inline constexpr const char* kPlotWorkStem = "chainrun-plot";

// The plot formats by file extension: ".svg" or ".png"; empty when unsupported.
std::string plot_terminal(const std::filesystem::path& file);

// Draws the shaped signal and its eye diagram (two bit periods per trace) with
// gnuplot. samples_per_bit sets the time axis. Throws std::runtime_error.
void draw_plot(const std::filesystem::path& file, const std::vector<std::int16_t>& samples,
               int samples_per_bit, const std::string& title);

}  // namespace chainrun
