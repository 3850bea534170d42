#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace symdump {

// Formats "Symbol <index>: <value>\n" lines into one reused buffer, with no
// locale, no stream and no allocation.
class SampleLine {
 public:
  SampleLine() { std::memcpy(text_, kPrefix, kPrefixLength); }

  // Formats the line and returns its length; data() holds it until the next call.
  std::size_t format(std::uint64_t index, std::int16_t value) {
    char* at = append_decimal(text_ + kPrefixLength, index);
    *at++ = ':';
    *at++ = ' ';
    if (value < 0) *at++ = '-';
    const int magnitude = value < 0 ? -static_cast<int>(value) : value;
    at = append_decimal(at, static_cast<std::uint64_t>(magnitude));
    *at++ = '\n';
    return static_cast<std::size_t>(at - text_);
  }

  const char* data() const { return text_; }

 private:
  // Decimal digits of n, no sign, no leading zeros.
  static char* append_decimal(char* at, std::uint64_t n) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0) *at++ = digits[--count];
    return at;
  }

  static constexpr char kPrefix[] = "Symbol ";
  static constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
  // prefix + 20 index digits + ": " + sign and 5 digits + newline
  char text_[kPrefixLength + 20 + 2 + 6 + 1];
};

}  // namespace symdump
