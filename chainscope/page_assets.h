#pragma once

#include <span>
#include <string_view>

namespace chainscope {

// The files of the page, built into the program: its own HTML, script and
// style, and the chart library installed from npm by the build.
struct PageAsset {
  std::string_view path;  // as requested, "/" for the page itself
  std::string_view content_type;
  std::string_view body;
};

std::span<const PageAsset> page_assets();

}  // namespace chainscope
