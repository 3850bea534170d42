#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "waveform/sample_line.h"

namespace symdump {

// Formats the lines "Symbol <index>: <value>\n" of one packet into a reused
// buffer, with no locale, no stream and no allocation. The index is kept as
// decimal text and counted up in place, since lines come in index order; the
// value, at most five digits, is written two digits at a time from a table.
class SampleLines {
 public:
  SampleLines() {
    std::memcpy(text_, waveform::kSampleLinePrefix.data(), kPrefixLength);
    text_[kPrefixLength] = '0';
    index_digits_ = 1;
  }

  // Formats the line of the current index with value; returns its length.
  std::size_t format(std::int16_t value) {
    char* at = text_ + kPrefixLength + index_digits_;
    std::memcpy(at, waveform::kSampleLineSeparator.data(), kSeparatorLength);
    at += kSeparatorLength;
    *at = '-';
    at += value < 0;
    at = write_magnitude(at,
                         value < 0 ? -static_cast<unsigned>(value) : static_cast<unsigned>(value));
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
  static constexpr std::size_t kPrefixLength = waveform::kSampleLinePrefix.size();
  static constexpr std::size_t kSeparatorLength = waveform::kSampleLineSeparator.size();

  // "00" "01" ... "99": the two digits of every number below 100.
  static constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
      pairs[2 * n] = static_cast<char>('0' + n / 10);
      pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
  }();

  static char* write_pair(char* at, unsigned n) {
    std::memcpy(at, &kDigitPairs[2 * n], 2);
    return at + 2;
  }

  // magnitude < 100000 (a sample's is at most 32768): its decimal digits,
  // no leading zeros.
  static char* write_magnitude(char* at, unsigned magnitude) {
    if (magnitude < 10) {
      *at = static_cast<char>('0' + magnitude);
      return at + 1;
    }
    if (magnitude < 100) return write_pair(at, magnitude);
    const unsigned high = magnitude / 100, low = magnitude % 100;
    if (high < 10) {
      *at++ = static_cast<char>('0' + high);
    } else if (high < 100) {
      at = write_pair(at, high);
    } else {
      *at++ = static_cast<char>('0' + high / 100);
      at = write_pair(at, high % 100);
    }
    return write_pair(at, low);
  }

  std::size_t index_digits_;
  // prefix + up to 20 index digits + separator + sign and 5 digits + newline
  char text_[kPrefixLength + 20 + kSeparatorLength + 6 + 1];
};

}  // namespace symdump
