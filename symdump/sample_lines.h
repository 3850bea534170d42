#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "waveform/sample_line.h"

namespace symdump {

// Formats the lines "Symbol <index>: <value>\n" of one packet into a reused
// buffer, with no locale, no stream and no allocation. The index is kept as
// decimal text and counted up in place, since lines come in index order.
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
  static constexpr std::size_t kPrefixLength = waveform::kSampleLinePrefix.size();
  static constexpr std::size_t kSeparatorLength = waveform::kSampleLineSeparator.size();
  std::size_t index_digits_;
  // prefix + up to 20 index digits + separator + sign and 5 digits + newline
  char text_[kPrefixLength + 20 + kSeparatorLength + 6 + 1];
};

}  // namespace symdump
