#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <vector>

namespace sca {

// A packet whose storage outlives its length: setting any length, zero
// included, keeps the storage, and it grows only when a packet is longer than
// any before it. (An omniORB sequence frees its buffer when set to length 0.)
// The sequence only borrows the storage, so it marshals like any other.
template <class Sequence, class Element>
class PacketBuffer {
 public:
  PacketBuffer() = default;
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  // Sets the packet's length; elements below the old length keep their values.
  Sequence& resize(std::size_t length) {
    if (length > storage_.size()) storage_.resize(length);
    packet_.replace(static_cast<CORBA::ULong>(storage_.size()), static_cast<CORBA::ULong>(length),
                    storage_.data(), false);
    return packet_;
  }

  Element* data() { return storage_.data(); }
  Sequence& packet() { return packet_; }
  const Sequence& packet() const { return packet_; }
  std::size_t capacity() const { return storage_.size(); }

 private:
  std::vector<Element> storage_;
  Sequence packet_;
};

}  // namespace sca
