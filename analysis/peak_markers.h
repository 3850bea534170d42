#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The strongest lines of a spectrum, as a spectrum analyser's peak markers
// find them: local maxima, strongest first, each at least `spacing` bins from
// every stronger one, DC's window leakage (bins 0 to 2) left out.
namespace analysis {

std::vector<std::size_t> peak_markers(std::span<const double> level_db, std::size_t how_many,
                                      std::size_t spacing);

}  // namespace analysis
