/*
 * Runs one thread that accepts connections, collects each client's request head without blocking
 * and passes the parsed head on to a callback. The constructor binds the socket, so the port is
 * known before start() launches loop(). Each round of loop() polls the wake descriptor, the
 * listening socket and the waiting clients, then lets read_head() serve those clients before
 * accept_new() admits more. A client's descriptor is closed here unless on_head_ receives it.
 * stop() makes the wake descriptor readable, which ends the loop.
 */
#include "chainscope/head_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "chainscope/http_reply.h"
#include "chainscope/socket_io.h"

namespace chainscope {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBacklog = 128;
constexpr int kAcceptsPerRound = 64;          // then the waiting heads get their turn
constexpr auto kLongestPoll = 1000ms;         // deadlines are checked at least this often
constexpr auto kPauseWhenOutOfFiles = 100ms;  // EMFILE: the queue waits, the loop does not spin

int bound_socket(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With an empty host getaddrinfo gets a null node, and AI_PASSIVE then yields the wildcard
  // address rather than loopback.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = host + ":" + std::to_string(port);
  if (const int error = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                      std::to_string(port).c_str(), &hints, &found);
      error != 0)
    throw std::runtime_error("cannot listen on " + where + ": " + ::gai_strerror(error));
  int last_error = 0;
  int fd = -1;
  // Tries the resolved addresses in turn and keeps the first that both binds and listens; a failed
  // one sets fd back to -1 so that the search goes on.
  for (const addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      // Saved before close(), which may overwrite errno.
      last_error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0)
    throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(last_error));
  return fd;
}

// Asks the kernel for the port in use, since a requested port 0 is replaced by a free one at bind.
int port_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

int milliseconds_until(Clock::time_point when) {
  // Rounded up, so 0.4 ms left becomes 1 and poll does not spin with zero timeouts just before a
  // deadline. The lower clamp matters too: a negative timeout would make poll wait without limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kLongestPoll.count()));
}

}  // namespace

HeadListener::HeadListener(const std::string& host, int port, Limits limits)
    : limits_(limits), listen_fd_(bound_socket(host, port)) {
  port_ = port_of(listen_fd_);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The destructor does not run when a constructor throws, so the listening socket has to be
  // closed here.
  if (wake_fd_ < 0) {
    ::close(listen_fd_);
    throw std::runtime_error(std::string("no eventfd for the page's server: ") +
                             std::strerror(errno));
  }
}

HeadListener::~HeadListener() {
  stop();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

void HeadListener::start(OnHead on_head) {
  on_head_ = std::move(on_head);
  thread_ = std::thread([this] { loop(); });
}

void HeadListener::stop() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);  // never read: it stays readable
  // Not joinable when start() was never called or an earlier stop() has joined already, so the
  // destructor can call stop() again.
  if (thread_.joinable()) thread_.join();
}

void HeadListener::refuse(int fd, int status, const char* message) {
  send_now(fd, http_reply(status, "text/plain; charset=utf-8", message));
  ::close(fd);
}

void HeadListener::loop() {
  std::vector<Waiting> waiting;  // oldest first
  std::vector<pollfd> fds;
  Clock::time_point accept_from = Clock::now();
  for (;;) {
    const bool accepting = Clock::now() >= accept_from;
    // poll ignores a negative descriptor and reports no events for it. The entry keeps its place
    // during a pause, so client i is at fds[i + 2] in every round.
    fds.assign({{wake_fd_, POLLIN, 0}, {accepting ? listen_fd_ : -1, POLLIN, 0}});
    Clock::time_point wake_at = Clock::now() + kLongestPoll;
    if (!accepting) wake_at = std::min(wake_at, accept_from);
    for (const auto& client : waiting) {
      fds.push_back({client.fd, POLLIN, 0});
      wake_at = std::min(wake_at, client.deadline);
    }
    if (::poll(fds.data(), fds.size(), milliseconds_until(wake_at)) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;

    // Heads first: a client that has sent its request is answered before
    // anyone new is let in.
    std::vector<Waiting> still;
    still.reserve(waiting.size());
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& client = waiting[i];
      // Reading comes before the deadline check, so a head completed in this round is still
      // served. After true the descriptor has been closed or handed over and must not be used here
      // again.
      if (fds[i + 2].revents != 0 && read_head(client)) continue;
      if (now >= client.deadline) {
        refuse(client.fd, 408, "chainscope: the request's head did not come in time\n");
        continue;
      }
      still.push_back(std::move(client));
    }
    waiting = std::move(still);
    if (fds[1].revents != 0 && !accept_new(waiting))
      accept_from = Clock::now() + kPauseWhenOutOfFiles;
  }
  for (const auto& client : waiting) ::close(client.fd);
}

bool HeadListener::accept_new(std::vector<Waiting>& waiting) {
  for (int round = 0; round < kAcceptsPerRound; ++round) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // An empty queue (EAGAIN) counts as success; only a shortage of descriptors or memory makes
      // the loop pause accepting.
      return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // New clients go to the back, so the front is the oldest. With a limit of 64, a 65th
    // connection closes the first.
    if (waiting.size() >= limits_.waiting) {  // the oldest has had the longest to send its head
      ::close(waiting.front().fd);
      waiting.erase(waiting.begin());
    }
    Waiting client{fd, Clock::now() + limits_.head_deadline, {}};
    // The request may have arrived with the connection, so it is read at once; only an unfinished
    // client joins the list.
    if (!read_head(client)) waiting.push_back(std::move(client));
  }
  return true;
}

bool HeadListener::read_head(Waiting& client) {
  char buffer[4096];
  for (;;) {
    // Cannot wrap below zero, because recv is never given more than the room left: with a limit of
    // 16384 and 16000 bytes held, it may take 384.
    const std::size_t room = limits_.head_bytes - client.received.size();
    if (room == 0) {
      refuse(client.fd, 431, "chainscope: the request's head is too long\n");
      return true;
    }
    const ssize_t got = ::recv(client.fd, buffer, std::min(room, sizeof buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Zero means that the peer closed its side; this and the remaining errors end the connection
    // without a reply.
    if (got <= 0) {
      ::close(client.fd);
      return true;
    }
    client.received.append(buffer, static_cast<std::size_t>(got));
    const auto end = head_end(client.received);
    const std::string_view head =
        std::string_view(client.received).substr(0, end.value_or(client.received.size()));
    // Checked on unfinished heads as well, so excess lines are refused before the blank line
    // comes. With a limit of 100, 101 line ends pass and 102 get a 431.
    if (line_ends(head) > limits_.head_lines + 1) {  // + the blank line
      refuse(client.fd, 431, "chainscope: the request has too many header lines\n");
      return true;
    }
    if (!end) continue;
    auto request = parse_request_head(head);
    if (!request) {
      refuse(client.fd, 400, "chainscope: not a well-formed HTTP request\n");
      return true;
    }
    // The callback takes over the descriptor here, along with body bytes that were read together
    // with the head.
    on_head_(Head{client.fd, local_address(client.fd), std::move(*request),
                  client.received.substr(*end)});
    return true;
  }
}

}  // namespace chainscope
