#pragma once

#include <string>
#include <string_view>

namespace chainscope {

// A whole answer: the status line, the headers every answer carries (no
// caching, no sniffing, no referrer, the page's content policy) and the body.
// Every connection closes after its one answer.
std::string http_reply(int status, std::string_view content_type, std::string_view body);

// The head of an event stream, whose body runs until the connection closes.
std::string event_stream_head();

}  // namespace chainscope
