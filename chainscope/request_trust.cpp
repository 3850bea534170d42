/*
 * Decides whether a request's token, Host and Origin fields fit this scope. HostNames gathers its
 * fixed names at construction and compares them with what split_host makes of the field; the
 * address a connection arrived at is passed in per call. Names are lowered on both sides, so case
 * makes no difference.
 */
#include "chainscope/request_trust.h"

#include <unistd.h>

#include <climits>

#include "support/numbers.h"

namespace chainscope {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

bool is_loopback(std::string_view address) {
  return address == "::1" || address.rfind("127.", 0) == 0;
}

// The host and port of a Host field; port 0 when the text is not one.
std::pair<std::string, int> split_host(std::string_view host) {
  std::string_view name = host, port_text;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return {"", 0};
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {"", 0};
    if (!rest.empty()) port_text = rest.substr(1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
    // "::1:80" could be read in more than one way, so it is refused, while "[::1]:80" gives "::1"
    // and 80.
    if (name.find(':') != std::string_view::npos) return {"", 0};  // IPv6 needs brackets
  } else {
    port_text = "80";
  }
  const auto port = support::parse_number<int>(port_text, 1, 65535);
  if (name.empty() || !port) return {"", 0};
  return {lower(name), *port};
}

}  // namespace

bool same_token(std::string_view given, std::string_view token) {
  unsigned difference = given.size() != token.size();
  // Runs over the whole token without an early exit; positions beyond a shorter input count as
  // different.
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned>(i < given.size() ? given[i] ^ token[i] : 1);
  return difference == 0;
}

HostNames::HostNames(const std::string& listen_host, int port) : port_(port) {
  names_.push_back(lower(listen_host));
  if (listen_host == "0.0.0.0" || listen_host == "::" || listen_host.empty()) {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is held back and stays zero, so the name is terminated even if the system cuts
    // it short.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') names_.push_back(lower(name));
  }
}

bool HostNames::accepts(std::string_view host, std::string_view local_address) const {
  const auto [name, port] = split_host(host);
  if (port != port_) return false;
  if (name == lower(local_address)) return true;
  if (name == "localhost" && is_loopback(local_address)) return true;
  for (const auto& known : names_)
    if (name == known) return true;
  return false;
}

bool origin_is_own(std::string_view origin, std::string_view host) {
  // The Host field includes any port, so a page from another port of the same machine does not
  // match.
  return lower(origin) == "http://" + lower(host);
}

}  // namespace chainscope
