#pragma once

#include <string>
#include <string_view>

// The ZeroMQ endpoints the chain binds or connects to: tcp:// with a numeric
// address and port, or ipc:// with a path. No name is resolved (an address is
// given as the user means it), and a publisher never binds every interface at
// once ("*", 0.0.0.0, ::): the samples go only where the user points them.
namespace zmqlink {

enum class EndpointUse { kBind, kConnect };

// Why endpoint may not be used, as a phrase ("has no port", ...), or empty
// when it may.
std::string endpoint_problem(std::string_view endpoint, EndpointUse use);

// What endpoints are accepted, for messages and --help.
inline constexpr const char* kEndpointForms =
    "tcp://ADDRESS:PORT (a numeric IPv4 or [IPv6] address) or ipc://PATH";

}  // namespace zmqlink
