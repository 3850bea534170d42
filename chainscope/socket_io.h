#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace chainscope {

// Sends all of data on a non-blocking socket, waiting at most `limit` for
// the peer to take it; false when the peer is gone, too slow, or `wake_fd`
// (an eventfd set when the server stops) becomes readable first.
bool send_all(int fd, std::string_view data, std::chrono::milliseconds limit, int wake_fd);

// What the socket takes at once, no waiting: for short refusals to clients
// that are not trusted with a thread.
void send_now(int fd, std::string_view data);

// Reads and drops `count` bytes within `limit` (a request body nobody asked
// for); false as send_all.
bool skip_input(int fd, std::size_t count, std::chrono::milliseconds limit, int wake_fd);

// The numeric address a connection arrived at, an IPv4 address mapped into
// IPv6 written the IPv4 way; empty when the system does not say.
std::string local_address(int fd);

}  // namespace chainscope
