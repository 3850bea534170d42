#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chainscope {

// One request's head as the page's clients send it: the request line, the
// query of its target and its header fields. Header names are kept in lower
// case; values without the white space around them.
struct HttpRequest {
  std::string method;
  std::string path;                                          // the target up to '?', as sent
  std::vector<std::pair<std::string, std::string>> query;    // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

  // The first field of that name (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The first query parameter of that name, empty when absent.
  std::string param(std::string_view name) const;
};

// Where the head ends in what has arrived: the offset just past its blank
// line, or nothing while the blank line has not come.
std::optional<std::size_t> head_end(std::string_view received);

// The number of line ends in text, to cap a head's lines before its end.
std::size_t line_ends(std::string_view text);

// Parses a whole head, up to its blank line (as head_end delimits it);
// nothing when that line has not come or it is not a well-formed HTTP/1.0 or
// 1.1 request (folded lines, a bad escape, a target that is not a path, a
// field without a name).
std::optional<HttpRequest> parse_request_head(std::string_view head);

}  // namespace chainscope
