/*
 * Finds a free loopback port by letting the kernel choose one, and tells whether a host refuses
 * connections by trying each address it resolves to. A probe is a non-blocking connect followed by
 * a bounded poll, reduced to one errno value. Only ECONNREFUSED counts as a refusal, so silence or
 * a local failure never passes for one.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace support {

namespace {

// Closes the socket however the probe ends.
struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Connects to address without blocking past limit_ms: 0 when accepted, else
// the reason (ETIMEDOUT when nothing answered in time).
int connect_outcome(const sockaddr* address, socklen_t length, int limit_ms) {
  Socket socket{::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (socket.fd < 0) return errno;
  if (::connect(socket.fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  // The connect continues in the background. The socket becomes writable once it has succeeded or
  // failed, and SO_ERROR then tells which.
  pollfd wanted{socket.fd, POLLOUT, 0};
  if (::poll(&wanted, 1, limit_ms) != 1) return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

int free_loopback_port() {
  Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) throw std::runtime_error("no socket for a free loopback port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // sin_port is still 0, which asks the kernel to pick a port; getsockname() reads back its
  // choice. The socket closes on return, so the port is not reserved for the caller.
  if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

bool refuses_connections(const std::string& host, int port, int limit_ms) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
  bool refused = found != nullptr;
  // Stops at the first address that does not refuse. limit_ms applies afresh to each address.
  for (const addrinfo* a = found; a != nullptr && refused; a = a->ai_next)
    refused = connect_outcome(a->ai_addr, a->ai_addrlen, limit_ms) == ECONNREFUSED;
  ::freeaddrinfo(found);
  return refused;
}

}  // namespace support
