#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace chainscope {

// Compares the whole of both, so the time taken tells nothing of the token.
bool same_token(std::string_view given, std::string_view token);

// The names a browser may put in the Host field of a request to this scope:
// the listening host as the user gave it, the machine's own name when it
// listens on every address, and per connection the address it arrived at
// ("localhost" too when that is a loopback address). A name that a stranger's
// DNS points at us (DNS rebinding) is none of them.
class HostNames {
 public:
  HostNames(const std::string& listen_host, int port);

  // `host` is the Host field ("name:port", "[v6]:port", or a name alone for
  // port 80); `local_address` is the numeric address the connection came to.
  bool accepts(std::string_view host, std::string_view local_address) const;

 private:
  std::vector<std::string> names_;  // lower case, IPv6 without brackets
  int port_;
};

// The page's own origin is http:// and the Host it was fetched from; a
// control call from any other (or "null") is refused. A call without Origin
// comes from no browser page and is left to the token.
bool origin_is_own(std::string_view origin, std::string_view host);

}  // namespace chainscope
