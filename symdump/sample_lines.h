#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace symdump {

// Formats the lines "Symbol <index>: <value>\n" of one packet into a reused
// buffer, with no locale, no stream and no allocation. The index is kept as
// decimal text and counted up in place, since lines come in index order.
class SampleLines {
 public:
  SampleLines() {
    std::memcpy(text_, kPrefix, kPrefixLength);
    text_[kPrefixLength] = '0';
    index_digits_ = 1;
  }

  // Formats the line of the current index with value; returns its length.
  std::size_t format(std::int16_t value) {
    char* at = text_ + kPrefixLength + index_digits_;
    *at++ = ':';
    *at++ = ' ';
    unsigned magnitude = static_cast<unsigned>(value < 0 ? -static_cast<int>(value) : value);
    if (value < 0) *at++ = '-';
    at = append_decimal(at, magnitude);
    *at++ = '\n';
    return static_cast<std::size_t>(at - text_);
  }

  // Moves on to the next index.
  void next() {
    char* digit = text_ + kPrefixLength + index_digits_ - 1;
    for (;; --digit) {
      if (*digit != '9') {
        ++*digit;
        return;
      }
      *digit = '0';
      if (digit == text_ + kPrefixLength) break;
    }
    // All nines: one digit more ("999" -> "1000").
    std::memmove(text_ + kPrefixLength + 1, text_ + kPrefixLength, index_digits_);
    text_[kPrefixLength] = '1';
    ++index_digits_;
  }

  const char* data() const { return text_; }

 private:
  // Decimal digits of n (below 100000), no leading zeros.
  static char* append_decimal(char* at, unsigned n) {
    char digits[5];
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
  std::size_t index_digits_;
  // prefix + up to 20 index digits + ": " + sign and 5 digits + newline
  char text_[kPrefixLength + 20 + 2 + 6 + 1];
};

}  // namespace symdump
