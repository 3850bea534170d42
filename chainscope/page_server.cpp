/*
 * Serves the page, its event stream and the control calls, with admission kept apart from the
 * work. The listener's thread hands each request head to take, which refuses it on the spot or
 * starts a worker thread that runs serve. Workers call the handlers given at construction, so
 * these must bear calls from several threads at once. The worker list has no lock: take uses it on
 * the listener's thread, and stop touches it only after stopping the listener. Waits on a client
 * also get the listener's wake descriptor, which lets stop cut them short.
 */
#include "chainscope/page_server.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "chainscope/http_reply.h"
#include "chainscope/socket_io.h"
#include "support/line_output.h"
#include "support/numbers.h"

namespace chainscope {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxStreams = 8;           // event streams at once; others are refused
constexpr std::size_t kMaxWorkers = 24;  // requests served at once, the streams among them
// No call takes a body; a small one is read and dropped, so that the answer
// is not lost to a reset.
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr auto kSendLimit = 5s;  // a browser that stops reading is dropped
constexpr std::size_t kDefaultWindowBits = 64;
constexpr std::size_t kMaxWindowBits = 1 << 20;
constexpr std::string_view kText = "text/plain; charset=utf-8";

// Takes over the descriptor and closes it, so a caller must return without using it again.
void refuse(int fd, int status, std::string_view message) {
  send_now(fd, http_reply(status, kText, message));
  ::close(fd);
}

// The replace handler matters because a message may carry text from outside: with the library's
// default, a byte sequence that is not valid UTF-8 would make dump throw and the client would get
// no answer.
std::string json_reply(const PageServer::Reply& reply, int refused_status) {
  return http_reply(reply.ok ? 200 : refused_status, "application/json",
                    nlohmann::json{{"ok", reply.ok}, {"message", reply.message}}.dump(
                        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The pointer stays valid for the life of the program, since it points into the static route list;
// that is what lets a worker thread keep it. An unknown path gives null.
const PageRoute* find_route(std::string_view path) {
  for (const PageRoute& route : page_routes())
    if (route.path == path) return &route;
  return nullptr;
}

}  // namespace

const std::vector<PageRoute>& page_routes() {
  // Built once, on first use; the language makes that initialisation safe against concurrent
  // callers.
  static const std::vector<PageRoute> routes = [] {
    std::vector<PageRoute> all;
    for (const PageAsset& asset : page_assets())
      all.push_back({"GET", asset.path, PageRoute::Kind::kAsset, &asset});
    all.push_back({"GET", "/events", PageRoute::Kind::kEvents, nullptr});
    all.push_back({"POST", "/configure", PageRoute::Kind::kConfigure, nullptr});
    all.push_back({"POST", "/start", PageRoute::Kind::kStart, nullptr});
    all.push_back({"POST", "/stop", PageRoute::Kind::kStop, nullptr});
    all.push_back({"POST", "/view", PageRoute::Kind::kView, nullptr});
    return all;
  }();
  return routes;
}

std::string new_access_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // The kernel may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from what it has. Any other error throws rather than yield a weaker token.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the access token");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    // High half first: the byte 0xa7 becomes "a7", so 16 bytes always give 32 digits, leading
    // zeros included.
    token += kHexDigits[byte >> 4];
    token += kHexDigits[byte & 15];
  }
  return token;
}

PageServer::PageServer(const std::string& host, int port, Handlers handlers,
                       HeadListener::Limits limits)
    : host_(host),
      token_(new_access_token()),
      handlers_(std::move(handlers)),
      listener_(host, port, limits),
      hosts_(host, listener_.port()) {
  // Started in the body, not in the initialiser list: a request may come in at once, and take uses
  // hosts_ and workers_, which are declared after listener_ and are constructed only by now.
  listener_.start([this](HeadListener::Head&& head) { take(std::move(head)); });
}

PageServer::~PageServer() { stop(); }

void PageServer::stop() {
  // The flag goes up before anything is woken, so that a stream loop coming out of its wait sees
  // it and ends instead of waiting again. The joins come last, when no new worker can be added.
  stopping_ = true;
  listener_.stop();  // wakes every worker that waits on a client too
  for (Worker& worker : workers_)
    if (worker.thread.joinable()) worker.thread.join();
  workers_.clear();
}

std::string PageServer::url() const {
  // An IPv6 host needs brackets in a URL, or its colons would run into the port: "::1" becomes
  // "[::1]".
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(listener_.port()) + "/?token=" + token_;
}

void PageServer::reap_workers() {
  for (auto at = workers_.begin(); at != workers_.end();) {
    // The flag is the last thing a worker sets, so this join has next to nothing to wait for and
    // does not hold up the listener's thread.
    if (*at->done) {
      at->thread.join();
      at = workers_.erase(at);
    } else {
      ++at;
    }
  }
}

// On the listener's thread: every check, then a thread for what passes.
void PageServer::take(HeadListener::Head&& head) {
  const HttpRequest& request = head.request;
  // The token first, for every path; a request without it learns nothing more.
  const auto header_token = request.header("x-scope-token");
  // The header wins when both are present: a wrong header is refused even if the URL carries the
  // right token.
  if (!same_token(header_token ? *header_token : request.param("token"), token_))
    return refuse(head.fd, 403,
                  "chainscope: this address needs the access token printed at start\n");
  const auto host = request.header("host");
  // The count is tested first, so the field is dereferenced only when exactly one is there. Two
  // Host fields are refused because it would be unclear which one to judge.
  if (request.header_count("host") != 1 || !hosts_.accepts(*host, head.local_address))
    return refuse(head.fd, 403,
                  "chainscope: the Host field names no address this scope listens on\n");
  const PageRoute* route = find_route(request.path);
  if (route == nullptr) return refuse(head.fd, 404, "chainscope: no such page\n");
  if (request.method != route->method)
    return refuse(
        head.fd, 405,
        "chainscope: " + std::string(route->path) + " takes " + std::string(route->method) + "\n");
  if (route->method == "POST")
    if (const auto origin = request.header("origin"); origin && !origin_is_own(*origin, *host))
      return refuse(head.fd, 403,
                    "chainscope: control calls come only from the scope's own page\n");
  if (request.header("transfer-encoding"))
    return refuse(head.fd, 400, "chainscope: no call takes a body\n");
  // A missing length counts as 0. Text that is no number fails the parse just as a value above
  // 65536 does, and gets the same 413.
  const auto length = support::parse_number<std::size_t>(
      request.header("content-length").value_or("0"), 0, kMaxBody);
  if (!length) return refuse(head.fd, 413, "chainscope: the request's body is too long\n");
  // Part of the body may have arrived along with the head: a length of 100 with 30 bytes already
  // read leaves 70 for the worker to skip.
  const std::size_t body_left =
      *length > head.body_start.size() ? *length - head.body_start.size() : 0;

  // Finished workers leave the list before it is counted, or they would use up the bound.
  reap_workers();
  if (route->kind == PageRoute::Kind::kEvents && streams_ >= kMaxStreams)
    return refuse(head.fd, 503, "chainscope: too many pages are open\n");
  if (workers_.size() >= kMaxWorkers)
    return refuse(head.fd, 503, "chainscope: too many requests at once\n");
  if (route->kind == PageRoute::Kind::kEvents) ++streams_;
  // Copied because head is moved into the thread's closure; if the thread cannot be started, the
  // refusal below still needs the descriptor.
  const int fd = head.fd;
  const bool stream = route->kind == PageRoute::Kind::kEvents;
  // Shared by the worker and its list entry, because the closure is made before the entry exists
  // and cannot refer to it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    workers_.push_back({std::thread([this, head = std::move(head), route, body_left, done] {
                          try {
                            serve(head, *route, body_left);
                          } catch (const std::exception& error) {
                            support::write_error_line("chainscope: " + std::string(route->path) +
                                                      ": " + error.what());
                          } catch (...) {
                            support::write_error_line("chainscope: " + std::string(route->path) +
                                                      ": an error of no known kind; not answered");
                          }
                          ::close(head.fd);
                          *done = true;
                        }),
                        done});
  } catch (const std::system_error&) {  // no thread to be had: the client may try again
    if (stream) --streams_;
    refuse(fd, 503, "chainscope: too many requests at once\n");
  }
}

void PageServer::serve(const HeadListener::Head& head, const PageRoute& route,
                       std::size_t body_left) {
  const int wake = listener_.wake_fd();
  if (!skip_input(head.fd, body_left, kSendLimit, wake)) return;
  const HttpRequest& request = head.request;
  switch (route.kind) {
    case PageRoute::Kind::kAsset: {
      std::string body(route.asset->body);
      if (route.path == "/") {  // the page names its files with the token
        // The placeholder is 9 characters long. The token is made of hexadecimal digits only, so a
        // replacement never creates a new placeholder and the loop ends.
        for (std::size_t at; (at = body.find("{{token}}")) != std::string::npos;)
          body.replace(at, 9, token_);
      }
      send_all(head.fd, http_reply(200, route.asset->content_type, body), kSendLimit, wake);
      return;
    }
    case PageRoute::Kind::kEvents:
      serve_events(head);
      --streams_;
      return;
    case PageRoute::Kind::kConfigure:
      send_all(head.fd,
               json_reply(handlers_.configure(request.param("component"), request.param("property"),
                                              request.param("value")),
                          422),
               kSendLimit, wake);
      return;
    case PageRoute::Kind::kStart:
      send_all(head.fd, json_reply(handlers_.start(), 502), kSendLimit, wake);
      return;
    case PageRoute::Kind::kStop:
      send_all(head.fd, json_reply(handlers_.stop(), 502), kSendLimit, wake);
      return;
    case PageRoute::Kind::kView: {
      // This handler may be left unset, and calling an empty std::function would throw. The other
      // handlers are called without such a test and must be set.
      const Reply reply = handlers_.set_view
                              ? handlers_.set_view(request.param("name"), request.param("value"))
                              : Reply{false, "this scope has no view settings"};
      send_all(head.fd, json_reply(reply, 422), kSendLimit, wake);
      return;
    }
  }
}

void PageServer::serve_events(const HeadListener::Head& head) {
  const int wake = listener_.wake_fd();
  const auto bits =
      support::parse_number<std::size_t>(head.request.param("bits"), 1, kMaxWindowBits);
  // A width that does not parse within 1 to 1048576 falls back to 64 bits instead of being
  // refused.
  const std::size_t window = bits.value_or(kDefaultWindowBits);
  if (!send_all(head.fd, event_stream_head(), kSendLimit, wake)) return;
  std::uint64_t version = 0;
  while (!stopping_) {
    const auto view = handlers_.next_view(version, window);
    // Checked again because next_view may have waited a while, and the scope may have begun to
    // stop meanwhile.
    if (!view || stopping_) return;
    // The blank line ends one event. The view has to be a single line, since a line break inside
    // it would end the data field early.
    if (!send_all(head.fd, "data: " + *view + "\n\n", kSendLimit, wake)) return;
  }
}

}  // namespace chainscope
