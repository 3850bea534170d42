/*
 * Builds the text of HTTP answers from a status line and a shared block of headers, followed
 * either by a body of known length or by an open-ended event stream.
 */
#include "chainscope/http_reply.h"

#include <utility>

namespace chainscope {

namespace {

constexpr std::pair<int, std::string_view> kReasons[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {413, "Content Too Large"},
    {422, "Unprocessable Content"},
    {431, "Request Header Fields Too Large"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

// Each line ends in CRLF, so callers append further headers directly and add the blank line
// themselves.
constexpr std::string_view kCommonHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; frame-ancestors 'none'\r\n"
    "Connection: close\r\n";

std::string status_line(int status) {
  // Stays in place for a status that the table lacks, so 500 gives "HTTP/1.1 500 Error".
  std::string_view reason = "Error";
  for (const auto& [code, text] : kReasons)
    if (code == status) reason = text;
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

}  // namespace

std::string http_reply(int status, std::string_view content_type, std::string_view body) {
  std::string reply = status_line(status);
  reply += kCommonHeaders;
  reply += "Content-Type: ";
  reply += content_type;
  reply += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply += body;
  return reply;
}

std::string event_stream_head() {
  std::string head = status_line(200);
  head += kCommonHeaders;
  // No Content-Length, since the stream ends with the connection; X-Accel-Buffering asks proxies
  // that honour it to pass events on unbuffered.
  head += "Content-Type: text/event-stream\r\nX-Accel-Buffering: no\r\n\r\n";
  return head;
}

}  // namespace chainscope
