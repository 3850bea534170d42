#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "framework/standard_interfaces.h"

namespace scachain {

// A bit output of the sandbox: a uses port of bit packets ("dataOut",
// standardInterfaces::realChar) that, once started, pushes the packets `next`
// hands it, one after the other, until `next` has none left or stop is called.
// Each packet is pushed straight from the storage `next` lends, without a copy.
class BitSource {
 public:
  static constexpr const char* kPortName = "dataOut";

  // A packet lent for one push: its bits stay valid until the next call of next.
  struct Lent {
    std::span<const std::uint8_t> bits;
  };
  // The next packet, or nothing at the end. Called on the source's own thread.
  using Next = std::function<std::optional<Lent>()>;

  explicit BitSource(Next next);
  ~BitSource();
  BitSource(const BitSource&) = delete;
  BitSource& operator=(const BitSource&) = delete;

  CORBA::Object_ptr port_reference() { return port_.getPort(kPortName); }

  // Starts pushing on a thread of its own; a second start while it runs does nothing.
  void start();
  // Asks the thread to end after the packet it is pushing, and waits for it.
  void stop();
  // Waits until every packet is pushed (or stop), at most limit; true if so.
  bool wait(std::optional<std::chrono::milliseconds> limit);

  bool running() const;
  std::uint64_t packets_sent() const { return sent_; }
  // A failure of next (a bad packet from an iterator), empty while none.
  std::string failure() const;
  std::size_t connection_count() const { return port_.connection_count(); }
  CF::Properties statistics_value() const { return port_.statistics_value(); }

 private:
  void push_all();

  Next next_;
  standardInterfaces_i::realChar_u port_{kPortName};
  PortTypes::CharSequence packet_;  // borrows the lent bits for each push
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool running_ = false;
  std::string failure_;
  std::thread thread_;
};

}  // namespace scachain
