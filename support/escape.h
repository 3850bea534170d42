#pragma once

#include <string>
#include <string_view>

namespace support {

// Text from outside the program (property ids, usage names, identifiers, port
// names, connection ids, profile values, other programs' messages) with every
// control character written as an escape: "\n", "\r", "\t", and "\xHH" for
// the others (DEL among them). A line that holds such text is then always one
// line of the program's own, and no terminal control sequence gets through.
// Other bytes, UTF-8 included, stay as they are.
std::string escape_controls(std::string_view text);

// The text holds a character that escape_controls would change.
bool has_controls(std::string_view text);

}  // namespace support
