/*
 * Judges an endpoint by its text alone, opening nothing, and returns the first problem found or an
 * empty string. Control characters are looked for first, then the scheme chooses the check.
 */
#include "zmqlink/endpoint.h"

#include <arpa/inet.h>

#include <charconv>

namespace zmqlink {

namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kIpc = "ipc://";

bool is_port(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The number must fill the whole text: "5555x" stops early, "70000" is out of range and an empty
  // text fails to parse.
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

bool is_wildcard(std::string_view host) {
  return host == "*" || host == "0.0.0.0" || host == "::" || host == "[::]";
}

// A numeric address: dotted IPv4, or IPv6 in brackets.
bool is_numeric_address(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
  return text.size() > 2 && text.front() == '[' && text.back() == ']' &&
         inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) == 1;
}

std::string tcp_problem(std::string_view rest, EndpointUse use) {
  // The last colon, since IPv6 addresses hold colons too: "[::1]:5555" splits into "[::1]" and
  // "5555".
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return "has no port (expected tcp://ADDRESS:PORT)";
  const std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
  if (!is_port(port)) return "has no port from 1 to 65535";
  if (use == EndpointUse::kBind && is_wildcard(host))
    return "would listen on every interface: give the one address to publish on";
  if (!is_numeric_address(host))
    return "does not name a numeric address (no host name is looked up)";
  return {};
}

}  // namespace

std::string endpoint_problem(std::string_view endpoint, EndpointUse use) {
  for (const char c : endpoint)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control character";
  if (endpoint.starts_with(kTcp)) return tcp_problem(endpoint.substr(kTcp.size()), use);
  if (endpoint.starts_with(kIpc)) {
    if (endpoint.size() == kIpc.size()) return "has no path";
    return {};
  }
  return std::string("is not ") + kEndpointForms;
}

}  // namespace zmqlink
