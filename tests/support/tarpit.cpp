/*
 * Listens on a loopback port without ever calling accept, so a client's connect succeeds while the
 * backlog has room and its request then waits in vain. The bind leaves the port at 0 for the
 * kernel to choose, and getsockname afterwards tells which it was.
 */
#include "tests/support/tarpit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

Tarpit::Tarpit() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 128) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no tarpit socket");
  port_ = ntohs(address.sin_port);
}

Tarpit::~Tarpit() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testing_support
