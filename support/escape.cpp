#include "support/escape.h"

#include <cstdint>

namespace support {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

// Bytes of the well-formed UTF-8 character that starts text (1 for ASCII), or
// 0 when no well-formed character starts there (RFC 3629: no overlong forms,
// no surrogates, nothing beyond U+10FFFF).
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

bool is_c0_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// U+0080 to U+009F, whose UTF-8 is 0xc2 0x80..0x9f.
bool is_c1_control(std::string_view character) {
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xc2 &&
         static_cast<unsigned char>(character[1]) <= 0x9f;
}

void append_c0(std::string& out, char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      append_hex(out, static_cast<unsigned char>(c));
  }
}

// Calls plain(character) for what stays and escaped(byte or character) for
// what changes, in order; stops early when either returns false.
template <class Plain, class Changed>
void walk(std::string_view text, Plain plain, Changed changed) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      if (!plain(text.substr(i, 1))) return;
      ++i;
      continue;
    }
    const std::size_t length = byte < 0x80 ? 1 : utf8_length(text.substr(i));
    const std::string_view character = text.substr(i, length == 0 ? 1 : length);
    const bool stays = length > 1 && !is_c1_control(character);
    if (!(stays ? plain(character) : changed(character))) return;
    i += character.size();
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool has_controls(std::string_view text) {
  bool found = false;
  walk(
      text, [](std::string_view) { return true; },
      [&found](std::string_view) {
        found = true;
        return false;
      });
  return found;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(
      text,
      [&out](std::string_view character) {
        out += character;
        return true;
      },
      [&out](std::string_view character) {
        if (character == "\\") {
          out += "\\\\";
        } else if (character.size() == 1 && is_c0_control(static_cast<unsigned char>(character[0]))) {
          append_c0(out, character[0]);
        } else {
          for (const char c : character) append_hex(out, static_cast<unsigned char>(c));
        }
        return true;
      });
  return out;
}

std::string unescape(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
      out += escaped[i];
      continue;
    }
    const char kind = escaped[i + 1];
    if (kind == '\\' || kind == 'n' || kind == 'r' || kind == 't') {
      out += kind == '\\' ? '\\' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\t';
      ++i;
    } else if (kind == 'x' && i + 3 < escaped.size() && hex_value(escaped[i + 2]) >= 0 &&
               hex_value(escaped[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(escaped[i + 2]) * 16 + hex_value(escaped[i + 3]));
      i += 3;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

}  // namespace support
