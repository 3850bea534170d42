#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Bytes of a ZeroMQ stream, one bit per byte as GNU Radio's unpacked bits
// are, cut into bit packets for the shaper. Each byte gives its lowest bit,
// so the shaper only ever sees 0 and 1. With packet_bits 0 every message is
// one packet; otherwise the stream is cut into packets of exactly
// packet_bits, whatever the messages' lengths, and a rest waits for the next
// message.
namespace zmqbits {

class BitPackets {
 public:
  // packet_bits: 0 (one packet per message) or the bits of every packet.
  explicit BitPackets(std::size_t packet_bits) : packet_bits_(packet_bits) {}

  // Takes one message in; calls send(std::span<const std::uint8_t>) once per
  // packet it completes, in stream order. The span is valid only during the call.
  template <class Send>
  void take(std::span<const std::uint8_t> message, Send&& send);

  // Bits waiting for the rest of their packet.
  std::size_t pending() const { return pending_.size(); }

 private:
  std::size_t packet_bits_;
  std::vector<std::uint8_t> pending_;
};

template <class Send>
void BitPackets::take(std::span<const std::uint8_t> message, Send&& send) {
  // 1. Every byte to its lowest bit, after what the last message left over.
  // 2. Whole packets out, in order; the rest stays for the next message.
  const std::size_t old = pending_.size();
  pending_.resize(old + message.size());
  for (std::size_t i = 0; i < message.size(); ++i) pending_[old + i] = message[i] & 1u;
  if (packet_bits_ == 0) {
    send(std::span<const std::uint8_t>(pending_));
    pending_.clear();
    return;
  }
  std::size_t at = 0;
  for (; pending_.size() - at >= packet_bits_; at += packet_bits_)
    send(std::span<const std::uint8_t>(pending_).subspan(at, packet_bits_));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace zmqbits
