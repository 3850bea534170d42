#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Subscribes to every message of a ZeroMQ PUB socket, such as GNU Radio's
// zeromq pub_sink, and hands out each message's bytes. The subscriber
// connects (the publisher binds) and keeps trying while the publisher is not
// there yet, as ZeroMQ does.
namespace zmqlink {

class ByteSubscriber {
 public:
  static constexpr int kDefaultHighWaterMark = 1000;  // messages held while the chain is busy

  // Throws std::invalid_argument when the endpoint is refused (endpoint.h),
  // std::runtime_error with ZeroMQ's reason when it cannot be connected.
  explicit ByteSubscriber(const std::string& endpoint, int high_water_mark = kDefaultHighWaterMark);
  ~ByteSubscriber();
  ByteSubscriber(const ByteSubscriber&) = delete;
  ByteSubscriber& operator=(const ByteSubscriber&) = delete;

  // Waits up to limit for the next message and puts its bytes into payload
  // (replacing what it held). A message of several parts (a topic before the
  // data, as pub_sink sends with a key) gives its last part. False when no
  // message came in time.
  bool receive(std::vector<std::uint8_t>& payload, std::chrono::milliseconds limit);

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

}  // namespace zmqlink
