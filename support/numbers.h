#pragma once

#include <charconv>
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

}  // namespace support
