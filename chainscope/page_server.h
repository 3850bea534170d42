#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chainscope/head_listener.h"
#include "chainscope/page_assets.h"
#include "chainscope/request_trust.h"

namespace chainscope {

// What the server answers: the page's files, /events (server-sent events,
// one JSON view per message), the control calls and /view (the instrument's settings).
struct PageRoute {
  enum class Kind { kAsset, kEvents, kConfigure, kStart, kStop, kView };
  std::string_view method;
  std::string_view path;
  Kind kind;
  const PageAsset* asset;  // for kAsset
};

// Every route, the page's files (from the built-in asset table) first.
const std::vector<PageRoute>& page_routes();

// The one page and its calls over HTTP. Every request must carry the access
// token (?token=... or the X-Scope-Token header) and a Host field that names
// an address the scope listens on; control calls from a browser must come
// from the page's own origin. Heads are read within fixed bounds on one
// thread (see HeadListener), so strangers cost neither memory nor threads;
// requests that pass get a thread each, up to a bound.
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
    // One of the instrument's settings (trigger, averaging, ...) by name.
    std::function<Reply(const std::string& name, const std::string& value)> set_view;
  };

  // Binds host:port (0: a free port) at once; throws std::runtime_error when it cannot.
  PageServer(const std::string& host, int port, Handlers handlers,
             HeadListener::Limits limits = {});
  ~PageServer();  // stop()
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // http://HOST:PORT/?token=TOKEN
  std::string url() const;
  const std::string& token() const { return token_; }
  int port() const { return listener_.port(); }

  // Ends the event streams and the server, and waits for its threads: at
  // once, whatever the clients do, but for a control call under way, which
  // ends with the component's answer or its time-out.
  void stop();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void take(HeadListener::Head&& head);
  void serve(const HeadListener::Head& head, const PageRoute& route, std::size_t body_left);
  void serve_events(const HeadListener::Head& head);
  void reap_workers();

  const std::string host_;
  const std::string token_;
  Handlers handlers_;
  HeadListener listener_;
  const HostNames hosts_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> streams_{0};
  std::list<Worker> workers_;  // the listener's thread, then stop() once it has ended
};

// 128 random bits from the kernel, as 32 hexadecimal digits.
std::string new_access_token();

}  // namespace chainscope
