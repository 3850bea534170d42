#pragma once

#include <sys/types.h>

namespace support {

// Process pid, on this host, holds a TCP socket listening on port (IPv4 or
// IPv6, any address). Read from /proc; false when pid is gone or not ours to see.
bool listens_on(pid_t pid, int port);

}  // namespace support
