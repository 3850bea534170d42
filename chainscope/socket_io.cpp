/*
 * Sends, drops and names the ends of socket traffic without blocking in the calls themselves.
 * send_all and skip_input try first and go to wait_for when the system would block; it polls the
 * socket together with the wake descriptor, so a stopping server ends the wait early.
 */
#include "chainscope/socket_io.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace chainscope {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until the deadline; false on time-out or wake.
bool wait_for(int fd, short events, Clock::time_point deadline, int wake_fd) {
  for (;;) {
    // Worked out again on each pass, so an interrupted poll does not start the limit afresh. Less
    // than a whole millisecond left counts as time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // The wake descriptor wins even when the socket is ready too.
    if (ready <= 0 || fds[1].revents != 0) return false;
    return true;  // readiness or an error, which the next call reports
  }
}

}  // namespace

bool send_all(int fd, std::string_view data, std::chrono::milliseconds limit, int wake_fd) {
  const auto deadline = Clock::now() + limit;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline, wake_fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void send_now(int fd, std::string_view data) {
  (void)::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool skip_input(int fd, std::size_t count, std::chrono::milliseconds limit, int wake_fd) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (count > 0) {
    // Never asks for more than count, so bytes after the body stay in the socket: 5000 is read as
    // at most 4096, then the rest.
    const ssize_t got = ::recv(fd, buffer, std::min(count, sizeof buffer), MSG_DONTWAIT);
    if (got > 0) {
      count -= static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLIN, deadline, wake_fd)) return false;
    } else {
      // Also reached when recv gives 0: the peer closed before the whole body came.
      return false;
    }
  }
  return true;
}

std::string local_address(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0)
    return {};
  std::string numeric = text;
  // The prefix is 7 characters long; asking for a dot as well leaves alone an address written
  // purely in hexadecimal groups.
  if (numeric.rfind("::ffff:", 0) == 0 && numeric.find('.') != std::string::npos)
    numeric.erase(0, 7);
  return numeric;
}

}  // namespace chainscope
