#pragma once

#include <string>

// Loopback TCP: the free ports that private services listen on, and probes
// for "is anything listening there" that need no protocol.
namespace support {

// A TCP port on 127.0.0.1 that nothing listens on right now. Throws
// std::runtime_error when the kernel hands none out.
int free_loopback_port();

// Every address host (a name or a literal) resolves to refuses a TCP connection
// to port within limit_ms: nothing listens there any more. An unreachable host,
// a name that does not resolve, or no answer in time is not a refusal.
bool refuses_connections(const std::string& host, int port, int limit_ms);

}  // namespace support
