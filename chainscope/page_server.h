#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace chainscope {

// The one page and its calls over HTTP (cpp-httplib): the page and its files,
// /events (server-sent events, one JSON view per message) and the control
// calls POST /configure, /start and /stop. Every request must carry the
// access token (?token=... or the X-Scope-Token header); others get 403.
class PageServer {
 public:
  struct Reply {
    bool ok;
    std::string message;
  };
  struct Handlers {
    // The next view newer than `version` (updated), for a window of `bits`;
    // nothing once the scope is stopping. May wait a while for a new one.
    std::function<std::optional<std::string>(std::uint64_t& version, std::size_t bits)> next_view;
    std::function<Reply(const std::string& component, const std::string& property,
                        const std::string& value)>
        configure;
    std::function<Reply()> start, stop;
  };

  // Binds host:port (0: a free port) at once; throws std::runtime_error when it cannot.
  PageServer(const std::string& host, int port, Handlers handlers);
  ~PageServer();  // stops serving and waits for the server's threads
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // http://HOST:PORT/?token=TOKEN
  std::string url() const;
  const std::string& token() const { return token_; }

  // Ends the event streams and the server.
  void stop();

 private:
  void add_routes();
  void add_token_check();
  void add_page_routes();
  void add_event_route();
  void add_control_routes();

  const std::string host_;
  int port_ = 0;
  const std::string token_;
  Handlers handlers_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> streams_{0};
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
};

// 128 random bits from the kernel, as 32 hexadecimal digits.
std::string new_access_token();

}  // namespace chainscope
