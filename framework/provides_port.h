#pragma once

#include <omniORB4/CORBA.h>
#include <omnithread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/incoming_packet.h"
#include "framework/orb.h"
#include "framework/packet_buffer.h"
#include "framework/port_statistics.h"
#include "framework/servant_ownership.h"

namespace sca {

// The input side of a data connection: a bounded FIFO of packets behind the
// packet interface's CORBA object. A peer's pushPacket fills a spare buffer
// (a remote packet is read into it straight from the request, a local one is
// copied) and then takes the next free slot, waiting while every slot is
// taken, so nothing is dropped and a slow owner slows its senders down. The
// owner takes the oldest packet with getData and gives it back with
// bufferEmptied, which makes its buffer the next spare. Spares are taken last
// in, first out: with an owner that keeps up, one or two buffers carry every
// packet and stay in the caches, where a ring of buffers as deep as the queue
// would pass the packets through all of them (at 8 MiB a packet, six times
// the cache). Buffers keep their storage, so a steady stream of packets
// allocates nothing.
//
// Traits supply Packet (the sequence type) and Skeleton (the POA servant base).
template <class Traits>
class ProvidesPort {
 public:
  using Packet = typename Traits::Packet;
  using Element = typename Traits::Element;
  using Buffer = PacketBuffer<Packet, Element>;

  static constexpr unsigned kDefaultCapacity = 5;

  explicit ProvidesPort(const char* name, unsigned capacity = kDefaultCapacity);
  ~ProvidesPort();
  ProvidesPort(const ProvidesPort&) = delete;
  ProvidesPort& operator=(const ProvidesPort&) = delete;

  // A new reference to the packet interface's object when name is this port's, else nil.
  CORBA::Object_ptr getPort(const char* name);

  // Blocks until a packet is queued and points packet at the oldest one. It stays
  // valid and unchanged until bufferEmptied.
  void getData(Packet*& packet);

  // Gives the packet of the last getData back, making room for the next.
  void bufferEmptied();

  // Called by the CORBA servant for each packet from a caller in this process.
  void enqueue(const Packet& packet);

  unsigned queued() const;

  // The port's statistics (a read-only property, see port_statistics.h).
  const std::string& name() const { return name_; }
  CF::Properties statistics_value() const;

 private:
  class Receiver : public virtual Traits::Skeleton {
   public:
    explicit Receiver(ProvidesPort& owner) : owner_(owner) {}
    void pushPacket(const Packet& packet) override { owner_.enqueue(packet); }
    // A request from another process is read into the port's own buffer.
    CORBA::Boolean _dispatch(omniCallHandle& handle) override {
      if (handle.iop_s() == nullptr ||
          std::strcmp(handle.operation_name(), IncomingPacket<ProvidesPort>::kOperation) != 0)
        return Traits::Skeleton::_dispatch(handle);
      IncomingPacket<ProvidesPort> call(owner_);
      handle.upcall(this, call);
      return true;
    }

   private:
    ProvidesPort& owner_;
  };
  friend class IncomingPacket<ProvidesPort>;

  std::unique_ptr<Buffer> take_spare();
  void return_spare(std::unique_ptr<Buffer> buffer);
  // Puts a filled buffer into the next free slot, waiting for one.
  void enqueue_owned(std::unique_ptr<Buffer> filled);

  const std::string name_;
  std::vector<std::unique_ptr<Buffer>> slots_;   // the queued packets; free slots hold none
  std::vector<std::unique_ptr<Buffer>> spares_;  // the most recently used last
  unsigned head_ = 0;
  unsigned count_ = 0;
  bool closed_ = false;
  mutable omni_mutex mutex_;
  omni_condition packet_ready_;
  omni_condition slot_free_;
  TrafficCounter traffic_;
  // Last, so that it goes first: calls still in progress are waited for while
  // the queue they fill is still there.
  ActivatedServant<Receiver> receiver_;
};

template <class Traits>
ProvidesPort<Traits>::ProvidesPort(const char* name, unsigned capacity)
    : name_(name),
      slots_(std::max(capacity, 1u)),
      packet_ready_(&mutex_),
      slot_free_(&mutex_),
      receiver_(new Receiver(*this)) {
  for (std::size_t i = 0; i < slots_.size(); ++i) spares_.push_back(std::make_unique<Buffer>());
}

template <class Traits>
ProvidesPort<Traits>::~ProvidesPort() {
  omni_mutex_lock lock(mutex_);
  closed_ = true;  // senders still waiting for a slot give up before receiver_ waits for them
  slot_free_.broadcast();
}

template <class Traits>
CORBA::Object_ptr ProvidesPort<Traits>::getPort(const char* name) {
  if (std::strcmp(name, name_.c_str()) != 0) return CORBA::Object::_nil();
  return receiver_.reference();
}

template <class Traits>
std::unique_ptr<typename ProvidesPort<Traits>::Buffer> ProvidesPort<Traits>::take_spare() {
  omni_mutex_lock lock(mutex_);
  if (spares_.empty()) return std::make_unique<Buffer>();
  std::unique_ptr<Buffer> spare = std::move(spares_.back());
  spares_.pop_back();
  return spare;
}

template <class Traits>
void ProvidesPort<Traits>::return_spare(std::unique_ptr<Buffer> buffer) {
  omni_mutex_lock lock(mutex_);
  spares_.push_back(std::move(buffer));
}

template <class Traits>
void ProvidesPort<Traits>::enqueue(const Packet& packet) {
  std::unique_ptr<Buffer> filled = take_spare();
  const CORBA::ULong length = packet.length();
  filled->resize(length);
  if (length != 0) std::copy_n(packet.get_buffer(), length, filled->data());
  enqueue_owned(std::move(filled));
}

template <class Traits>
void ProvidesPort<Traits>::enqueue_owned(std::unique_ptr<Buffer> filled) {
  {
    omni_mutex_lock lock(mutex_);
    while (count_ == slots_.size() && !closed_) slot_free_.wait();
    if (closed_) {
      spares_.push_back(std::move(filled));
      return;
    }
    const CORBA::ULong length = filled->packet().length();
    slots_[(head_ + count_) % slots_.size()] = std::move(filled);
    ++count_;
    traffic_.record(length, length * sizeof(Element), count_);
  }
  // Woken after the lock is released, the owner does not block on it at once.
  packet_ready_.signal();
}

template <class Traits>
void ProvidesPort<Traits>::getData(Packet*& packet) {
  omni_mutex_lock lock(mutex_);
  while (count_ == 0) packet_ready_.wait();
  packet = &slots_[head_]->packet();
}

template <class Traits>
void ProvidesPort<Traits>::bufferEmptied() {
  omni_mutex_lock lock(mutex_);
  if (count_ == 0) return;
  spares_.push_back(std::move(slots_[head_]));
  head_ = (head_ + 1) % slots_.size();
  --count_;
  slot_free_.signal();
}

template <class Traits>
CF::Properties ProvidesPort<Traits>::statistics_value() const {
  port_statistics::QueueState queue;
  queue.depth = queued();
  queue.capacity = static_cast<unsigned>(slots_.size());
  queue.peak = traffic_.queue_peak();
  return port_statistics::struct_value(traffic_.snapshot(), &queue);
}

template <class Traits>
unsigned ProvidesPort<Traits>::queued() const {
  omni_mutex_lock lock(mutex_);
  return count_;
}

}  // namespace sca
