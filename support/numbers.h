#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

// A whole decimal number in lowest..highest (an optional leading '-', no
// spaces, no sign on unsigned types), or nothing: an empty text, trailing
// characters or a value out of range all give nothing.
template <class Number>
std::optional<Number> parse_number(std::string_view text,
                                   Number lowest = std::numeric_limits<Number>::min(),
                                   Number highest = std::numeric_limits<Number>::max()) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// The value of a command-line option, a whole number in lowest..highest; else
// std::invalid_argument with one line naming the option and what it takes.
template <class Number>
Number option_number(const std::string& option, const std::string& text, Number lowest,
                     Number highest) {
  const auto value = parse_number<Number>(text, lowest, highest);
  if (!value)
    throw std::invalid_argument(option + " " + text + ": expected a whole number from " +
                                std::to_string(lowest) + " to " + std::to_string(highest));
  return *value;
}

// Where a floating-point option's value may lie: above lowest (or from it, when
// lowest_included) up to highest; never NaN or infinite.
struct RealRange {
  double lowest = 0;
  bool lowest_included = false;
  double highest = std::numeric_limits<double>::max();
};

// A finite decimal number in range (no spaces, no leading '+', no unit), or
// nothing.
inline std::optional<double> parse_real(std::string_view text, const RealRange& range) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value))
    return std::nullopt;
  const bool above = range.lowest_included ? value >= range.lowest : value > range.lowest;
  if (!above || value > range.highest) return std::nullopt;
  return value;
}

// What a RealRange takes, for messages: "a positive number", "a number from
// 0.01 to 3600".
inline std::string real_range_text(const RealRange& range) {
  char text[96];
  if (range.lowest == 0 && !range.lowest_included &&
      range.highest == std::numeric_limits<double>::max())
    return "a positive number";
  std::snprintf(text, sizeof text, "a number %s %g to %g", range.lowest_included ? "from" : "above",
                range.lowest, range.highest);
  return text;
}

// The value of a floating-point command-line option; else
// std::invalid_argument "OPTION TEXT: expected a positive number".
inline double option_real(const std::string& option, const std::string& text,
                          const RealRange& range) {
  const auto value = parse_real(text, range);
  if (!value)
    throw std::invalid_argument(option + " " + text + ": expected " + real_range_text(range));
  return *value;
}

}  // namespace support
