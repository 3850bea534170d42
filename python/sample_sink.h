#pragma once

#include <omniORB4/CORBA.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/incoming_packet.h"
#include "framework/servant_ownership.h"
#include "framework/standard_interfaces.h"

namespace scachain {

// The samples of one received packet, in storage of their own that the
// Python array made from them takes over: a packet from another process is
// read from the request straight into it, so it is copied once, not twice.
class SampleBlock {
 public:
  void resize(std::size_t length) {
    if (length > capacity_) {
      storage_.reset(new CORBA::Short[length]);  // left unset: the request fills it
      capacity_ = length;
    }
    length_ = length;
  }
  CORBA::Short* data() { return storage_.get(); }
  std::size_t length() const { return length_; }

 private:
  std::unique_ptr<CORBA::Short[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

// A sample input of the sandbox: a provides port of sample packets
// ("in", standardInterfaces::realShort) whose packets are kept, boundaries
// and all, until they are taken. It holds at most `capacity` packets; a
// sender then waits, as on every port of the chain, so nothing is dropped.
class SampleSink {
 public:
  using Buffer = SampleBlock;
  using Element = CORBA::Short;

  static constexpr const char* kPortName = "in";

  explicit SampleSink(unsigned capacity);
  ~SampleSink();
  SampleSink(const SampleSink&) = delete;
  SampleSink& operator=(const SampleSink&) = delete;

  // A new reference to the port's object.
  CORBA::Object_ptr reference() const { return receiver_.reference(); }

  // Waits until `count` packets are held (or the limit passes, or the sink is
  // closed) and takes them, oldest first; nothing when they did not all come,
  // in which case those that did stay held.
  std::optional<std::vector<std::unique_ptr<SampleBlock>>> take(
      std::size_t count, std::optional<std::chrono::milliseconds> limit);
  // Every packet held now.
  std::vector<std::unique_ptr<SampleBlock>> take_all();

  std::size_t held() const;
  std::uint64_t received() const;
  unsigned capacity() const { return capacity_; }
  // Lets waiting senders go; what arrives from now on is dropped.
  void close();

  // For IncomingPacket, which reads a remote packet into a block of ours.
  std::unique_ptr<SampleBlock> take_spare() { return std::make_unique<SampleBlock>(); }
  void return_spare(std::unique_ptr<SampleBlock>) {}
  void enqueue_owned(std::unique_ptr<SampleBlock> block);

 private:
  class Receiver : public virtual POA_standardInterfaces::realShort {
   public:
    explicit Receiver(SampleSink& owner) : owner_(owner) {}
    // A packet from this process (a source of the sandbox) is copied once here.
    void pushPacket(const PortTypes::ShortSequence& packet) override;
    CORBA::Boolean _dispatch(omniCallHandle& handle) override;

   private:
    SampleSink& owner_;
  };

  const unsigned capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_, room_;
  std::deque<std::unique_ptr<SampleBlock>> held_;
  std::uint64_t received_ = 0;
  bool closed_ = false;
  // Last, so that it goes first: calls in progress end while the queue is there.
  sca::ActivatedServant<Receiver> receiver_;
};

}  // namespace scachain
