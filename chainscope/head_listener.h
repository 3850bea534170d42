#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chainscope/http_request.h"

namespace chainscope {

// Accepts connections and reads every request's head on one thread, each
// client within fixed bounds: the head's bytes and lines, a deadline from
// accept to its blank line, and a number of connections still sending their
// heads (the oldest is dropped to take a new one). A client that never
// finishes its head costs one slot and at most `head_bytes` until its
// deadline, never a thread, so it cannot hold back anyone else's request.
class HeadListener {
 public:
  struct Limits {
    std::size_t head_bytes = 16 * 1024;
    std::size_t head_lines = 100;  // the request line and header fields
    std::chrono::milliseconds head_deadline{5000};
    std::size_t waiting = 64;  // connections whose head has not all come
  };
  struct Head {
    int fd;                     // non-blocking; whoever takes the head closes it
    std::string local_address;  // numeric, where the connection arrived
    HttpRequest request;
    std::string body_start;  // what came after the blank line with it
  };
  // Called on the listener's thread for every whole head; must not wait.
  using OnHead = std::function<void(Head&&)>;

  // Binds host:port (0: a free port) at once; throws std::runtime_error when
  // it cannot. Serves from start() on.
  HeadListener(const std::string& host, int port, Limits limits);
  ~HeadListener();  // stop()
  HeadListener(const HeadListener&) = delete;
  HeadListener& operator=(const HeadListener&) = delete;

  int port() const { return port_; }
  // Readable from stop() on: whatever waits on a client also waits on this.
  int wake_fd() const { return wake_fd_; }

  void start(OnHead on_head);
  // Ends the loop, closes the connections whose heads have not come and
  // waits for the thread; on_head is not called after it returns.
  void stop();

 private:
  struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::string received;
  };

  void loop();
  // Takes what the queue holds; false when out of descriptors for now.
  bool accept_new(std::vector<Waiting>& waiting);
  // Reads what has come; true when the connection is done with here.
  bool read_head(Waiting& client);
  void refuse(int fd, int status, const char* message);

  const Limits limits_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  OnHead on_head_;
  std::thread thread_;
};

}  // namespace chainscope
