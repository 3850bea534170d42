#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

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
    at = std::to_chars(at, std::end(text_), value).ptr;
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
  static constexpr char kPrefix[] = "Symbol ";
  static constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
  std::size_t index_digits_;
  // prefix + up to 20 index digits + ": " + sign and 5 digits + newline
  char text_[kPrefixLength + 20 + 2 + 6 + 1];
};

}  // namespace symdump
