#pragma once

#include <string>

// Loopback TCP: the free ports that private services listen on, and a probe
// for "is anything listening there" that needs no protocol.
namespace support {

// A TCP port on 127.0.0.1 that nothing listens on right now. Throws
// std::runtime_error when the kernel hands none out.
int free_loopback_port();

// A TCP connection to host:port is accepted within limit_ms.
bool accepts_connections(const std::string& host, int port, int limit_ms);

}  // namespace support
