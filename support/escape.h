#pragma once

#include <string>
#include <string_view>

namespace support {

// Text from outside the program (property ids, usage names, identifiers, port
// names, connection ids, profile values, other programs' messages) made safe
// to print, reversibly:
//   - the backslash becomes "\\", so every other escape below is unambiguous;
//   - the control characters become "\n", "\r", "\t", or "\xHH" (NUL to US,
//     DEL, and the C1 controls U+0080 to U+009F, each byte of their UTF-8);
//   - a byte that is not part of well-formed UTF-8 becomes "\xHH".
// A line that holds such text is then always one line of the program's own,
// valid UTF-8, with no terminal control sequence in it. Other characters,
// printable UTF-8 included, stay as they are; unescape() gives the text back.
std::string escape_controls(std::string_view text);

// The text holds something escape_controls would change.
bool has_controls(std::string_view text);

// The text escape_controls was given (a malformed escape is kept as it stands).
std::string unescape(std::string_view escaped);

}  // namespace support
