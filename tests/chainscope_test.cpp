// The scope's pieces: the packet store's bit periods and budget, the command
// line, property values as the page gets them, and the page's server under
// hostile, slow and stalled clients (in this process, then as the chainscope
// program alone and under chainrun --scope).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "chainscope/http_request.h"
#include "chainscope/options.h"
#include "chainscope/packet_store.h"
#include "chainscope/page_server.h"
#include "chainscope/request_trust.h"
#include "chainscope/signal_views.h"
#include "framework/any_json.h"
#include "framework/idl/CF.h"
#include "tests/support/corba_client.h"
#include "tests/support/launcher_fixture.h"

namespace {

using chainscope::PacketStore;

std::vector<std::int16_t> ramp(std::size_t length) {
  std::vector<std::int16_t> samples(length);
  for (std::size_t i = 0; i < length; ++i) samples[i] = static_cast<std::int16_t>(i);
  return samples;
}

std::vector<int> periods(PacketStore& store) {
  std::vector<int> out;
  for (const auto& packet : store.snapshot().packets) out.push_back(packet->samples_per_bit);
  return out;
}

TEST(PacketStore, PacketsInFlightAtAPeriodChangeKeepTheOldPeriod) {
  PacketStore store(8, 1 << 20);
  store.add(ramp(80));
  store.set_samples_per_bit(16);
  store.add(ramp(80));   // shaped before the change: the old length
  store.add(ramp(160));  // the first at the new period
  store.add(ramp(80));   // 5 bits at 16: no longer taken as old
  EXPECT_EQ(periods(store), (std::vector<int>{8, 8, 16, 16}));

  store.set_samples_per_bit(4);
  store.set_samples_per_bit(2);  // two changes before any packet: the last length was at 16
  store.add(ramp(80));
  store.add(ramp(40));
  EXPECT_EQ(periods(store), (std::vector<int>{8, 8, 16, 16, 16, 2}));
}

// The first packet at the new period can reach the scope before the change
// is told (the shaper switches, the scope learns it from configure's reply or
// its next query): it is taken at the old period, and so is every later one
// of its length for a bounded time only, not for good.
TEST(PacketStore, APacketAtTheNewPeriodBeforeTheChangeIsToldHoldsTheOldOneForABoundedTime) {
  PacketStore store(8, 1 << 20);
  store.add(ramp(80));
  store.add(ramp(160));  // shaped at 16, the change not yet told
  store.set_samples_per_bit(16);
  for (int i = 0; i < PacketStore::kInFlight + 3; ++i) store.add(ramp(160));
  const std::vector<int> seen = periods(store);
  std::vector<int> expected(seen.size(), 16);
  std::fill_n(expected.begin(), 2 + PacketStore::kInFlight, 8);
  EXPECT_EQ(seen, expected);
}

TEST(PacketStore, DropsOldestBeyondTheBudgetAndCountsWhatNoSnapshotHeld) {
  PacketStore store(8, 100);
  store.add(ramp(40));
  store.add(ramp(40));
  auto snapshot = store.snapshot();
  EXPECT_EQ(snapshot.packets.size(), 2u);
  store.add(ramp(40));  // 120 > 100: the first goes, it was seen
  store.add(ramp(40));  // the second goes, it was seen
  store.add(ramp(40));  // the third goes, never seen
  snapshot = store.snapshot();
  EXPECT_EQ(snapshot.packets.size(), 2u);
  EXPECT_EQ(snapshot.packets.front()->sequence, 4u);
  EXPECT_EQ(snapshot.received, 5u);
  EXPECT_EQ(snapshot.samples, 200u);
  EXPECT_EQ(snapshot.skipped, 1u);
}

TEST(PacketStore, APacketBeyondTheBudgetKeepsItsLastWholeBits) {
  PacketStore store(8, 100);
  store.add(ramp(1000));
  const auto packet = store.snapshot().packets.at(0);
  EXPECT_EQ(packet->received_length, 1000u);
  ASSERT_EQ(packet->samples.size(), 96u);  // 12 whole bits
  EXPECT_EQ(packet->samples.front(), 904);
  EXPECT_EQ(packet->samples.back(), 999);
}

TEST(SignalViews, WaveformEndsAtTheNewestSampleAndSpansPackets) {
  PacketStore store(4, 1 << 20);
  store.add(ramp(8));
  store.add(ramp(8));
  const auto snapshot = store.snapshot();
  const auto bits = chainscope::SignalViews::waveform(snapshot, 3, std::nullopt);
  EXPECT_EQ(bits["bits"], 3);
  EXPECT_EQ(bits["level"], (std::vector<int>{4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(bits["time"].front(), -3.0);
  EXPECT_EQ(bits["time"].back(), -0.25);
  const auto seconds = chainscope::SignalViews::waveform(snapshot, 1, 1000.0);
  EXPECT_EQ(seconds["unit"], "s");
  EXPECT_DOUBLE_EQ(seconds["time"].front().get<double>(), -0.004);
}

TEST(AnyJson, NestedPropertiesBecomeListsOfIdAndValue) {
  testing_support::test_orb();  // values in an Any need the ORB
  CF::Properties port;
  port.length(2);
  port[0].id = CORBA::string_dup("packets");
  port[0].value <<= CORBA::ULongLong(12);
  port[1].id = CORBA::string_dup("last failure");
  port[1].value <<= "TRANSIENT";
  CORBA::Any value;
  value <<= port;
  EXPECT_EQ(sca::any_json(value), nlohmann::json::parse(R"([{"id":"packets","value":12},
                                      {"id":"last failure","value":"TRANSIENT"}])"));
  CORBA::AnySeq connections;
  connections.length(2);
  connections[0] <<= port;
  CORBA::Any sequence;
  sequence <<= connections;
  const auto listed = sca::any_json(sequence);
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[1], nullptr);  // an element left empty
  EXPECT_EQ(listed[0][0]["value"], 12);
  EXPECT_EQ(sca::any_json(CORBA::Any()), nullptr);
  CORBA::Any number;
  number <<= CORBA::Short(-7);
  EXPECT_EQ(sca::any_json(number), -7);
  CORBA::Any flag;
  flag <<= CORBA::Any::from_boolean(true);
  EXPECT_EQ(sca::any_json(flag), true);
}

struct OptionsCase {
  std::vector<const char*> args;
  const char* error;  // part of the message, or null when accepted
};

TEST(ScopeOptions, TableOfCommandLines) {
  const std::vector<OptionsCase> cases = {
      {{"--tap", "wavemold1.samplesOut"}, nullptr},
      {{"--tap", "wavemold1.samplesOut", "--listen", "0.0.0.0:8080", "--rate", "48000"}, nullptr},
      {{"--tap", "a.b", "--listen", "[::1]:0"}, nullptr},
      {{}, "--tap NAME.PORT is required"},
      {{"--tap", "wavemold1"}, "expected NAME.PORT"},
      {{"--tap", "a.b", "--listen", "localhost"}, "expected HOST:PORT"},
      {{"--tap", "a.b", "--listen", "h:70000"}, "expected HOST:PORT"},
      {{"--tap", "a.b", "--rate", "-1"}, "positive number"},
      {{"--tap", "a.b", "--naming", "host:2809"}, "corbaloc"},
      {{"--tap", "a.b", "--samples-per-bit", "0"}, "whole number"},
      {{"--tap", "a.b", "--bogus"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("chainscope")};
    for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
    std::string error;
    chainscope::Options options;
    try {
      options = chainscope::parse_options(static_cast<int>(argv.size()), argv.data());
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    const std::string name = c.args.empty() ? "(none)" : c.args.back();
    if (c.error == nullptr) {
      EXPECT_EQ(error, "") << name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << name << ": " << error;
    }
  }
  char* argv[] = {const_cast<char*>("chainscope"), const_cast<char*>("--tap"),
                  const_cast<char*>("w.samplesOut"), const_cast<char*>("--listen"),
                  const_cast<char*>("[::1]:8000")};
  const auto options = chainscope::parse_options(5, argv);
  EXPECT_EQ(options.tap_component, "w");
  EXPECT_EQ(options.tap_port, "samplesOut");
  EXPECT_EQ(options.listen_host, "::1");
  EXPECT_EQ(options.listen_port, 8000);
}

// ---- The page's server -------------------------------------------------------

using namespace std::chrono_literals;
using chainscope::PageRoute;
using chainscope::PageServer;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerLimit = 10s;  // generous: the checks are of answers, not of speed

// A loopback TCP client socket, closed with it.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{10, 0};  // a send that never completes fails the test, not hangs it
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
  }
  ~Client() { close(); }
  Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool send(std::string_view data) {
    while (fd_ >= 0 && !data.empty()) {
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return fd_ >= 0;
  }
  // True while the server has neither closed nor reset the connection.
  bool open() const {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return fd_ >= 0 && got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // What comes until the server closes (or, head_only, until the head's end).
  std::string receive(bool head_only = false, std::chrono::milliseconds limit = kAnswerLimit) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (fd_ >= 0 && Clock::now() < deadline) {
      if (head_only && text.find("\r\n\r\n") != std::string::npos) break;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  int fd() const { return fd_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

struct Answer {
  int status = 0;  // 0: no answer
  std::string head, body;
};

Answer parse_answer(const std::string& text) {
  Answer answer;
  const std::size_t end = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
  answer.status = std::stoi(text.substr(9, 3));
  answer.head = text.substr(0, end);
  answer.body = text.substr(end + 4);
  return answer;
}

// One request on a connection of its own, and the answer to it.
Answer ask(int port, const std::string& request, bool head_only = false) {
  Client client(port);
  if (!client.send(request)) return {};
  return parse_answer(client.receive(head_only));
}

std::string request_text(std::string_view method, const std::string& target, int port,
                         const std::vector<std::string>& fields = {}) {
  std::string text = std::string(method) + " " + target + " HTTP/1.1\r\n";
  text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& field : fields) text += field + "\r\n";
  return text + "\r\n";
}

std::string with_query(std::string path, const std::string& pair) {
  return path + (path.find('?') == std::string::npos ? "?" : "&") + pair;
}

// Connections that send a request line and then one header line every
// `period`, never the blank line: the slow client that held every thread.
class SlowClients {
 public:
  SlowClients(int port, std::size_t count, std::chrono::milliseconds period = 200ms) {
    for (std::size_t i = 0; i < count; ++i) {
      clients_.emplace_back(port);
      clients_.back().send("GET / HTTP/1.1\r\n");
    }
    trickle_ = std::thread([this, period] {
      for (int line = 0; !done_; ++line) {
        for (auto& client : clients_) client.send("X-Slow-" + std::to_string(line) + ": 1\r\n");
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, period, [this] { return done_.load(); });
      }
    });
  }
  ~SlowClients() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    trickle_.join();
  }
  std::size_t still_open() const {
    return static_cast<std::size_t>(
        std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.open(); }));
  }

 private:
  std::vector<Client> clients_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread trickle_;
};

// An event stream with the token whose reader never reads.
Client stalled_stream(int port, const std::string& token) {
  Client client(port);
  const int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client.send(request_text("GET", "/events?bits=100000&token=" + token, port));
  return client;
}

// The server in this process with handlers that count what reaches them.
class ServedPage : public ::testing::Test {
 protected:
  void serve(chainscope::HeadListener::Limits limits = {}) {
    PageServer::Handlers handlers;
    handlers.next_view = [](std::uint64_t& version, std::size_t) -> std::optional<std::string> {
      std::this_thread::sleep_for(20ms);
      ++version;
      return std::string(2000, ' ') + "{}";
    };
    handlers.configure = [this](const std::string& component, const std::string& property,
                                const std::string& value) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_;
      configured_ = component + "." + property + "=" + value;
      return PageServer::Reply{true, "set"};
    };
    handlers.start = [this] {
      ++calls_;
      return PageServer::Reply{true, "started"};
    };
    handlers.stop = [this] {
      ++calls_;
      return PageServer::Reply{false, "a component did not stop"};
    };
    handlers.set_view = [this](const std::string&, const std::string&) {
      ++calls_;
      return PageServer::Reply{true, "view set"};
    };
    server_ = std::make_unique<PageServer>("127.0.0.1", 0, handlers, limits);
    port_ = server_->port();
  }
  std::string token_pair() const { return "token=" + server_->token(); }
  Answer ask_route(const PageRoute& route, const std::string& target,
                   const std::vector<std::string>& fields = {}) {
    return ask(port_, request_text(route.method, target, port_, fields),
               route.kind == PageRoute::Kind::kEvents);
  }

  std::unique_ptr<PageServer> server_;
  int port_ = 0;
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::string configured_;
};

// Every path the server knows, from its own table: without the token, with a
// wrong one in the query or the header, nothing is served and no call is made.
TEST_F(ServedPage, EveryRouteItKnowsNeedsTheToken) {
  serve();
  const std::string wrong(32, '0');
  std::set<std::string_view> routed;
  for (const PageRoute& route : chainscope::page_routes()) {
    const std::string path(route.path);
    routed.insert(route.path);
    const int before = calls_;
    const Answer refused[] = {
        ask_route(route, path),
        ask_route(route, with_query(path, "token=" + wrong)),
        ask_route(route, path, {"X-Scope-Token: " + wrong}),
        ask_route(route, with_query(path, "token=" + server_->token().substr(0, 31))),
    };
    for (const Answer& answer : refused) {
      EXPECT_EQ(answer.status, 403) << path;
      EXPECT_NE(answer.body.find("access token"), std::string::npos)
          << path << ": " << answer.body.substr(0, 80);
    }
    EXPECT_EQ(calls_, before) << path << ": the call reached the chain";

    for (const Answer& answer : {ask_route(route, with_query(path, token_pair())),
                                 ask_route(route, path, {"X-Scope-Token: " + server_->token()})}) {
      ASSERT_EQ(answer.status, route.kind == PageRoute::Kind::kStop ? 502 : 200) << path;
      if (route.kind != PageRoute::Kind::kAsset) continue;
      EXPECT_NE(answer.head.find("Content-Type: " + std::string(route.asset->content_type)),
                std::string::npos)
          << path;
      if (route.path == "/") {
        EXPECT_EQ(answer.body.find("{{token}}"), std::string::npos);
        EXPECT_NE(answer.body.find(server_->token()), std::string::npos);
      } else {
        EXPECT_EQ(answer.body, route.asset->body) << path;
      }
    }
    const std::string_view other = route.method == "GET" ? "POST" : "GET";
    EXPECT_EQ(ask(port_, request_text(other, with_query(path, token_pair()), port_)).status, 405)
        << other << " " << path;
  }
  for (const auto& asset : chainscope::page_assets())
    EXPECT_EQ(routed.count(asset.path), 1u) << asset.path << " is built in but not routed";
  // configure, start, stop, view: each with the query token and the header
  EXPECT_EQ(calls_, 4 * 2);
  EXPECT_EQ(ask(port_, request_text("GET", with_query("/nowhere", token_pair()), port_)).status,
            404);
}

struct TrustCase {
  const char* what;
  std::string_view method, path;
  std::string host;    // the Host field, "" for none
  std::string origin;  // "" for none
  int status;
};

// The Host must name an address the scope listens on (a stranger's DNS name
// pointed at 127.0.0.1 is refused); a control call must come from the page's
// own origin when it comes from a browser at all.
TEST_F(ServedPage, HostAndOriginTable) {
  serve();
  const std::string port = std::to_string(port_);
  const std::string other_port = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  const std::string own = "127.0.0.1:" + port;
  const std::vector<TrustCase> cases = {
      {"the address it listens on", "GET", "/", own, "", 200},
      {"localhost for loopback", "GET", "/", "localhost:" + port, "", 200},
      {"upper case", "GET", "/", "LOCALHOST:" + port, "", 200},
      {"a rebound DNS name", "GET", "/", "scope.attacker.example:" + port, "", 403},
      {"a rebound name on the events", "GET", "/events", "attacker.example:" + port, "", 403},
      {"another port", "GET", "/", "127.0.0.1:" + other_port, "", 403},
      {"no port: 80", "GET", "/", "127.0.0.1", "", 403},
      {"another loopback address", "GET", "/", "127.0.0.2:" + port, "", 403},
      {"no Host at all", "GET", "/", "", "", 403},
      {"the page's own origin", "POST", "/start", own, "http://" + own, 200},
      {"no origin: not a browser page", "POST", "/start", own, "", 200},
      {"a foreign origin", "POST", "/start", own, "http://attacker.example", 403},
      {"a foreign origin configures", "POST", "/configure", own, "http://attacker.example:" + port,
       403},
      {"an opaque origin", "POST", "/stop", own, "null", 403},
      {"https is another origin", "POST", "/start", own, "https://" + own, 403},
      {"localhost is another origin than 127.0.0.1", "POST", "/start", own,
       "http://localhost:" + port, 403},
      {"a rebound name with its own origin", "POST", "/start", "attacker.example:" + port,
       "http://attacker.example:" + port, 403},
  };
  for (const auto& c : cases) {
    std::string text = std::string(c.method) + " " + with_query(std::string(c.path), token_pair()) +
                       " HTTP/1.1\r\n";
    if (!c.host.empty()) text += "Host: " + c.host + "\r\n";
    if (!c.origin.empty()) text += "Origin: " + c.origin + "\r\n";
    const int before = calls_;
    const Answer answer = ask(port_, text + "\r\n", c.path == "/events");
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (c.status == 403) {
      EXPECT_EQ(calls_, before) << c.what << ": the call reached the chain";
    }
  }
  // Two Host fields are one too many, whichever comes first.
  EXPECT_EQ(ask(port_, request_text("GET", with_query("/", token_pair()), port_,
                                    {"Host: attacker.example:" + port}))
                .status,
            403);
}

struct HeadCase {
  const char* what;
  std::string request;  // {T}: the token's query pair
  int status;
};

TEST_F(ServedPage, MalformedAndOversizedHeadsTable) {
  serve();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  std::string many_lines;
  for (int i = 0; i < 200; ++i) many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
  const std::vector<HeadCase> cases = {
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"no version", "GET /?{T}\r\n" + host + "\r\n", 400},
      {"HTTP/2 text", "GET /?{T} HTTP/2.0\r\n" + host + "\r\n", 400},
      {"a target that is no path", "GET http://x/?{T} HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a bad escape", "GET /?{T}&bits=%G1 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a folded line", "GET /?{T} HTTP/1.1\r\n" + host + " folded\r\n\r\n", 400},
      {"a field without a name", "GET /?{T} HTTP/1.1\r\n" + host + ": x\r\n\r\n", 400},
      {"one line of 20 KiB", "GET /?{T} HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n",
       431},
      {"200 header lines", "GET /?{T} HTTP/1.1\r\n" + host + many_lines + "\r\n", 431},
      {"a body beyond the bound",
       "POST /start?{T} HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", 413},
      {"a chunked body",
       "POST /start?{T} HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"a small body is read and dropped",
       "POST /start?{T} HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 200},
      {"bare line feeds", "GET /?{T} HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n", 200},
  };
  for (const auto& c : cases) {
    std::string text = c.request;
    if (const std::size_t at = text.find("{T}"); at != std::string::npos)
      text.replace(at, 3, token_pair());
    const Answer answer = ask(port_, text);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
  }
  // Query values arrive decoded, as the page's URLSearchParams encodes them.
  ASSERT_EQ(ask(port_, request_text("POST",
                                    "/configure?" + token_pair() +
                                        "&component=wavemold1&property=interpol%5Ffac"
                                        "&value=a+b%2Bc",
                                    port_))
                .status,
            200);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(configured_, "wavemold1.interpol_fac=a b+c");
}

// Slow heads hold no thread: while 24 connections each send a header line
// five times a second, the page and its controls answer every time.
TEST_F(ServedPage, SlowHeadsDoNotHoldBackRequestsWithTheToken) {
  chainscope::HeadListener::Limits limits;
  limits.head_deadline = 120s;  // they stay for the whole test
  serve(limits);
  SlowClients slow(port_, 24);
  Client stream = stalled_stream(port_, server_->token());
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(ask(port_, request_text("GET", with_query("/", token_pair()), port_)).status, 200)
        << round;
    EXPECT_EQ(ask(port_, request_text("POST", with_query("/start", token_pair()), port_)).status,
              200)
        << round;
  }
  EXPECT_EQ(slow.still_open(), 24u) << "the test meant them all to be sending still";
}

// Connections that send nothing are bounded in number (the oldest make room)
// and in time (answered 408 at the deadline).
TEST_F(ServedPage, WaitingHeadsAreBoundedInNumberAndTime) {
  chainscope::HeadListener::Limits limits;
  limits.waiting = 8;
  limits.head_deadline = 60s;
  serve(limits);
  std::vector<Client> idle;
  for (int i = 0; i < 30; ++i) idle.emplace_back(port_);
  EXPECT_EQ(ask(port_, request_text("GET", with_query("/", token_pair()), port_)).status, 200);
  const auto deadline = Clock::now() + kAnswerLimit;
  auto open_count = [&] {
    return std::count_if(idle.begin(), idle.end(), [](const Client& c) { return c.open(); });
  };
  while (open_count() > 8 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_LE(open_count(), 8);
  EXPECT_FALSE(idle.front().open()) << "the oldest made room first";

  server_.reset();
  limits.head_deadline = 300ms;
  serve(limits);
  Client late(port_);
  late.send("GET / HTTP/1.1\r\n");
  const Answer answer = parse_answer(late.receive());
  EXPECT_EQ(answer.status, 408);
}

// stop() does not wait for any client: slow heads, a stream nobody reads,
// a body that never comes.
TEST_F(ServedPage, StopsAtOnceWhateverTheClientsDo) {
  serve();
  SlowClients slow(port_, 24);
  std::vector<Client> idle;
  for (int i = 0; i < 10; ++i) idle.emplace_back(port_);
  std::vector<Client> stalled;
  for (int i = 0; i < 4; ++i) stalled.push_back(stalled_stream(port_, server_->token()));
  Client half_body(port_);
  half_body.send("POST /start?" + token_pair() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                 std::to_string(port_) + "\r\nContent-Length: 1000\r\n\r\nabc");
  std::this_thread::sleep_for(500ms);  // the streams' buffers fill up
  const auto began = Clock::now();
  auto stopped = std::async(std::launch::async, [this] { server_.reset(); });
  ASSERT_EQ(stopped.wait_for(kAnswerLimit), std::future_status::ready);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  EXPECT_LT(took, 5s) << took.count() << " ms";
  EXPECT_EQ(calls_, 0) << "the half-sent call ran";
}

// The head as the server takes it apart: where it ends, names in lower case,
// values trimmed, the query decoded as URLSearchParams encodes it.
TEST(HttpRequest, HeadsTable) {
  struct Case {
    std::string received;
    std::optional<std::size_t> end;  // where head_end puts it
    bool parsed;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27, true},
      {"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt, false},
      {"GET / HTTP/1.0\n\n", 16, true},
      {"\r\n\r\n", 4, false},
      {"GET / HTTP/1.1 extra\r\n\r\n", 24, false},
      {"GET  / HTTP/1.1\r\n\r\n", 19, false},
      {"G(T / HTTP/1.1\r\n\r\n", 18, false},
      {"GET /a b HTTP/1.1\r\n\r\n", 21, false},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 31, false},
      {"GET / HTTP/1.1\r\nX: a\x01"
       "b\r\n\r\n",
       26, false},
      {"GET /?a=%4 HTTP/1.1\r\n\r\n", 23, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chainscope::head_end(c.received), c.end) << c.received;
    const auto head = std::string_view(c.received).substr(0, c.end.value_or(c.received.size()));
    EXPECT_EQ(chainscope::parse_request_head(head).has_value(), c.parsed) << c.received;
  }
  const auto request = chainscope::parse_request_head(
      "POST /configure?component=w%31&value=a+b%2B&flag&&=x HTTP/1.1\r\n"
      "HOST:  127.0.0.1:80 \t\r\nX-Scope-Token: t\r\nx-scope-token: u\r\n\r\n");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/configure");
  EXPECT_EQ(request->param("component"), "w1");
  EXPECT_EQ(request->param("value"), "a b+");
  EXPECT_EQ(request->param("flag"), "");
  EXPECT_EQ(request->param(""), "x");
  EXPECT_EQ(request->header("host"), "127.0.0.1:80");
  EXPECT_EQ(request->header("x-scope-token"), "t");
  EXPECT_EQ(request->header_count("x-scope-token"), 2u);
  EXPECT_EQ(chainscope::line_ends("a\nb\r\nc"), 2u);
}

TEST(RequestTrust, HostNamesTable) {
  struct Case {
    std::string listen, host, local;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1:8000", "127.0.0.1", true},
      {"127.0.0.1", "localhost:8000", "127.0.0.1", true},
      {"localhost", "localhost:8000", "127.0.0.1", true},
      {"::1", "[::1]:8000", "::1", true},
      {"::1", "localhost:8000", "::1", true},
      {"::1", "::1:8000", "::1", false},  // IPv6 needs its brackets
      {"0.0.0.0", "192.0.2.7:8000", "192.0.2.7", true},
      {"0.0.0.0", "192.0.2.8:8000", "192.0.2.7", false},
      {"0.0.0.0", "localhost:8000", "192.0.2.7", false},
      {"0.0.0.0", "rebound.example:8000", "192.0.2.7", false},
      {"127.0.0.1", "127.0.0.1:80", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1:", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1:8000x", "127.0.0.1", false},
      {"127.0.0.1", "[127.0.0.1:8000", "127.0.0.1", false},
      {"127.0.0.1", "", "127.0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chainscope::HostNames(c.listen, 8000).accepts(c.host, c.local), c.accepted)
        << c.listen << " / " << c.host;
  EXPECT_TRUE(chainscope::same_token("abc", "abc"));
  EXPECT_FALSE(chainscope::same_token("abd", "abc"));
  EXPECT_FALSE(chainscope::same_token("abcd", "abc"));
  EXPECT_FALSE(chainscope::same_token("", "abc"));
}

// ---- The chainscope program ---------------------------------------------------

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct ScopeAddress {
  int port = 0;
  std::string token;
};

std::optional<ScopeAddress> address_in(const std::vector<std::string>& lines) {
  static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$)");
  for (const auto& line : lines) {
    std::smatch found;
    if (std::regex_search(line, found, url)) return ScopeAddress{std::stoi(found[1]), found[2]};
  }
  return std::nullopt;
}

// chainscope on a waveform that is not running: the page and its server are
// all there is to it.
class ScopeProgram : public testing_support::ChainrunTest {
 protected:
  void start_scope() {
    scope_ = std::make_unique<testing_support::ChildProcess>(
        testing_support::program_path("chainscope"),
        std::vector<std::string>{"--tap", waveform_.name("wavemold") + ".samplesOut", "--naming",
                                 naming().corbaloc(), "--sad", waveform_.sad_path().string()});
    ASSERT_TRUE(scope_->wait_for_output(
        [](const std::vector<std::string>& lines) { return address_in(lines).has_value(); }, 30s))
        << ::testing::PrintToString(scope_->err_lines());
    address_ = *address_in(scope_->out_lines());
  }

  testing_support::Waveform waveform_;
  std::unique_ptr<testing_support::ChildProcess> scope_;
  ScopeAddress address_;
};

// Header lines without end and without a token: the scope cuts the
// connection after a bounded head, and its memory stays where it was.
TEST_F(ScopeProgram, AHeaderFloodWithoutTheTokenCostsBoundedMemory) {
  start_scope();
  const long before = resident_kib(scope_->pid());
  Client flood(address_.port);
  std::string lines;
  for (int i = 0; lines.size() < 64 * 1024; ++i)
    lines += "X-Flood-" + std::to_string(i) + ": a\r\n";
  std::size_t sent = 0;
  const std::size_t most = std::size_t{32} << 20;  // far past the cut, and no more of a machine
  if (flood.send("GET / HTTP/1.1\r\n"))
    while (sent < most && flood.send(lines)) sent += lines.size();
  const long after = resident_kib(scope_->pid());
  std::cerr << (sent >> 10) << " KiB of header lines sent before the cut; resident " << before
            << " KiB before, " << after << " KiB after\n";
  EXPECT_LT(sent, std::size_t{8} << 20) << "the scope took " << (sent >> 20) << " MiB of header";
  EXPECT_LT(after - before, 32 * 1024) << before << " KiB before, " << after << " KiB after";
  // And it goes on serving the page.
  EXPECT_EQ(
      ask(address_.port, request_text("GET", "/?token=" + address_.token, address_.port)).status,
      200);
}

// SIGTERM ends the scope whatever its clients do (a correctness check with
// a bound for a loaded machine; it takes well under a second).
TEST_F(ScopeProgram, SigtermEndsItWhateverItsClientsDo) {
  start_scope();
  SlowClients slow(address_.port, 24);
  Client stream = stalled_stream(address_.port, address_.token);
  std::this_thread::sleep_for(500ms);
  const auto began = Clock::now();
  scope_->kill_now(SIGTERM);
  const auto status = scope_->wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << "chainscope still runs 10 s after SIGTERM";
  EXPECT_EQ(*status, 0) << ::testing::PrintToString(scope_->err_lines());
  std::cerr << "chainscope ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()
            << " ms after SIGTERM\n";
}

// Under chainrun --scope, SIGTERM to chainrun ends the scope in its turn
// without the kill that follows 5 s of waiting.
using ScopeUnderChainrun = testing_support::ChainrunTest;

TEST_F(ScopeUnderChainrun, SlowClientsDoNotStopSigtermEndingItWithoutAKill) {
  testing_support::Waveform w;
  auto run = chainrun(
      with_naming({"--scope", "--seconds", "600", "--output", "/dev/null", w.sad_path().string()}));
  ASSERT_TRUE(run->wait_for_err_line("chainrun: scope at ", 60s))
      << ::testing::PrintToString(run->err_lines());
  const auto address = address_in(run->err_lines());
  ASSERT_TRUE(address);
  SlowClients slow(address->port, 24);
  Client stream = stalled_stream(address->port, address->token);
  std::this_thread::sleep_for(500ms);
  run->kill_now(SIGTERM);
  ASSERT_TRUE(run->wait_exit(60s).has_value()) << ::testing::PrintToString(run->err_lines());
  for (const auto& line : run->err_lines())
    EXPECT_EQ(line.find("did not end"), std::string::npos) << line;
  expect_nothing_left(w);
}

}  // namespace
