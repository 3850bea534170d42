/*
 * Finds the end of a request head in the bytes received so far and parses the head into an
 * HttpRequest. head_end() and line_ends() work on partial input, while parse_request_head() needs
 * the text up to and including the blank line. It sends the first line to parse_request_line(),
 * which passes the query on to parse_query(), and later lines to parse_field(). A failure in one
 * of these rejects the whole request. The results are copied into strings, so they do not depend
 * on the input buffer.
 */
#include "chainscope/http_request.h"

#include <algorithm>

namespace chainscope {

namespace {

bool is_token_char(char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61), so one range check covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// Form encoding, as URLSearchParams writes it: '+' for a space, %XX for a byte.
std::optional<std::string> form_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must be present: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the
      // letter 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool parse_query(std::string_view query, HttpRequest& request) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The query is split before decoding, so an escaped "%26" stays inside its value instead of
    // starting a new pair.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    auto name = form_decoded(pair.substr(0, equals));
    // Only the first '=' separates: "a=b=c" gives the value "b=c", and "a" alone gives an empty
    // one.
    auto value = form_decoded(equals == std::string_view::npos ? std::string_view()
                                                               : pair.substr(equals + 1));
    if (!name || !value) return false;
    request.query.emplace_back(std::move(*name), std::move(*value));
  }
  return true;
}

bool parse_request_line(std::string_view line, HttpRequest& request) {
  const std::size_t first = line.find(' ');
  // Without a first space, first + 1 wraps to 0 and this search fails too; the next line rejects
  // both cases. A third space would end up in version and fail the comparison there.
  const std::size_t second = line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_token(method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return false;
  if (target.empty() || target.front() != '/') return false;
  // The cast keeps bytes from 0x80 up out of the control range where char is signed.
  if (std::any_of(target.begin(), target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
    return false;
  request.method = method;
  const std::size_t mark = target.find('?');
  request.path = target.substr(0, mark);
  return mark == std::string_view::npos || parse_query(target.substr(mark + 1), request);
}

bool parse_field(std::string_view line, HttpRequest& request) {
  const std::size_t colon = line.find(':');
  // A space before the colon, as in "Host : x", is not a token character, so such a field is
  // refused, as is an empty name.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  const std::string_view value = trim(line.substr(colon + 1));
  if (std::any_of(value.begin(), value.end(), [](char c) {
        return (static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7f;
      }))
    return false;
  // header() and header_count() compare exactly, so they rely on the lower case stored here.
  request.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return true;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers)
    if (field == name) return value;
  return std::nullopt;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& field) { return field.first == name; }));
}

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return {};
}

// Lines end in CRLF; a bare LF is taken too, as the lenient servers do.
std::optional<std::size_t> head_end(std::string_view received) {
  // For "A\r\n\r\n" the first '\n' is at 2, the CRLF after it is at 3 and 4, and the result is 5.
  // If the last '\n' has not arrived, nothing is returned and the caller tries again with more
  // data.
  for (std::size_t at = received.find('\n'); at != std::string_view::npos;
       at = received.find('\n', at + 1)) {
    const std::size_t next = at + 1;
    if (next < received.size() && received[next] == '\n') return next + 1;
    if (next + 1 < received.size() && received[next] == '\r' && received[next + 1] == '\n')
      return next + 2;
  }
  return std::nullopt;
}

std::size_t line_ends(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
  HttpRequest request;
  bool first = true, ended = false;
  while (!head.empty() && !ended) {
    const std::size_t newline = head.find('\n');
    std::string_view line = head.substr(0, newline);
    // The rest of the head moves on before the line is checked; text without a '\n' is taken as a
    // last line, which leaves ended false unless it is blank.
    head = newline == std::string_view::npos ? std::string_view() : head.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      ended = true;  // the blank line that ends the head
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') return std::nullopt;  // folded lines
    if (first ? !parse_request_line(line, request) : !parse_field(line, request))
      return std::nullopt;
    first = false;
  }
  // Rejects a head that starts with its blank line, so has no request line, and one that runs out
  // before the blank line.
  if (first || !ended) return std::nullopt;
  return request;
}

}  // namespace chainscope
