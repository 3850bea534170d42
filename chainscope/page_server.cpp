#include "chainscope/page_server.h"

#include <httplib.h>
#include <sys/random.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "chainscope/page_assets.h"
#include "support/numbers.h"

namespace chainscope {

namespace {

constexpr int kMaxStreams = 8;              // event streams at once; others are refused
constexpr std::size_t kServerThreads = 16;  // so that control calls always find one
constexpr std::size_t kDefaultWindowBits = 64;
constexpr std::size_t kMaxWindowBits = 1 << 20;

// Compares the whole of both, so the time taken tells nothing of the token.
bool same_token(const std::string& given, const std::string& token) {
  unsigned difference = given.size() != token.size();
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned>(i < given.size() ? given[i] ^ token[i] : 1);
  return difference == 0;
}

void reply_json(httplib::Response& response, int status, const PageServer::Reply& reply) {
  response.status = status;
  response.set_content(nlohmann::json{{"ok", reply.ok}, {"message", reply.message}}.dump(),
                       "application/json");
}

}  // namespace

std::string new_access_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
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
    token += kHexDigits[byte >> 4];
    token += kHexDigits[byte & 15];
  }
  return token;
}

PageServer::PageServer(const std::string& host, int port, Handlers handlers)
    : host_(host),
      token_(new_access_token()),
      handlers_(std::move(handlers)),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server_->set_write_timeout(5, 0);  // a browser that stops reading is dropped
  server_->set_payload_max_length(64 * 1024);
  add_routes();
  port_ = port == 0 ? server_->bind_to_any_port(host) : port;
  if (port_ < 0 || (port != 0 && !server_->bind_to_port(host, port)))
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  listener_ = std::thread([this] { server_->listen_after_bind(); });
}

PageServer::~PageServer() {
  stop();
  if (listener_.joinable()) listener_.join();
}

void PageServer::stop() {
  stopping_ = true;
  server_->stop();
}

std::string PageServer::url() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
}

void PageServer::add_routes() {
  add_token_check();
  add_page_routes();
  add_event_route();
  add_control_routes();
}

// Headers for every answer, and the token checked before any route.
void PageServer::add_token_check() {
  server_->set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
       "frame-ancestors 'none'"},
  });
  // The token first, for every path; a request without it learns nothing more.
  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        const std::string given = request.has_header("X-Scope-Token")
                                      ? request.get_header_value("X-Scope-Token")
                                      : request.get_param_value("token");
        if (same_token(given, token_)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content("chainscope: this address needs the access token printed at start\n",
                             "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      });
}

void PageServer::add_page_routes() {
  for (const PageAsset& asset : page_assets()) {
    server_->Get(std::string(asset.path),
                 [this, &asset](const httplib::Request&, httplib::Response& response) {
                   std::string body(asset.body);
                   if (asset.path == "/") {  // the page names its files with the token
                     for (std::size_t at; (at = body.find("{{token}}")) != std::string::npos;)
                       body.replace(at, 9, token_);
                   }
                   response.set_content(body, std::string(asset.content_type));
                 });
  }
}

void PageServer::add_event_route() {
  server_->Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
    if (streams_.fetch_add(1) >= kMaxStreams) {
      --streams_;
      response.status = 503;
      response.set_content("chainscope: too many pages are open\n", "text/plain");
      return;
    }
    const auto bits =
        support::parse_number<std::size_t>(request.get_param_value("bits"), 1, kMaxWindowBits);
    const std::size_t window = bits.value_or(kDefaultWindowBits);
    auto version = std::make_shared<std::uint64_t>(0);
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, window, version](std::size_t, httplib::DataSink& sink) {
          if (stopping_) return false;
          const auto view = handlers_.next_view(*version, window);
          if (!view || stopping_) return false;
          const std::string message = "data: " + *view + "\n\n";
          return sink.write(message.data(), message.size());
        },
        [this](bool) { --streams_; });
  });
}

void PageServer::add_control_routes() {
  server_->Post("/configure", [this](const httplib::Request& request, httplib::Response& response) {
    const auto reply =
        handlers_.configure(request.get_param_value("component"),
                            request.get_param_value("property"), request.get_param_value("value"));
    reply_json(response, reply.ok ? 200 : 422, reply);
  });
  server_->Post("/start", [this](const httplib::Request&, httplib::Response& response) {
    const auto reply = handlers_.start();
    reply_json(response, reply.ok ? 200 : 502, reply);
  });
  server_->Post("/stop", [this](const httplib::Request&, httplib::Response& response) {
    const auto reply = handlers_.stop();
    reply_json(response, reply.ok ? 200 : 502, reply);
  });
}

}  // namespace chainscope
