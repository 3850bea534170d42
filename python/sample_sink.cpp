/*
 * Keeps received sample packets in a bounded queue between the CORBA calls that deliver them and
 * the callers that take them. A remote packet is caught in _dispatch and a local one comes through
 * pushPacket; both end in enqueue_owned, which holds the sender back while the queue is full. One
 * mutex guards the queue, the count and the closed flag, room_ wakes senders and arrived_ wakes
 * takers.
 */
#include "python/sample_sink.h"

#include <algorithm>
#include <cstring>

namespace scachain {

// A capacity of 0 becomes 1, since with 0 no sender would ever find room.
SampleSink::SampleSink(unsigned capacity)
    : capacity_(std::max(capacity, 1u)), receiver_(new Receiver(*this)) {}

// Closes first, so that a sender waiting for room can return before the members go.
SampleSink::~SampleSink() { close(); }

void SampleSink::Receiver::pushPacket(const PortTypes::ShortSequence& packet) {
  auto block = std::make_unique<SampleBlock>();
  block->resize(packet.length());
  // An empty packet has nothing to copy, but is still queued as a block of length 0.
  if (packet.length() != 0) std::copy_n(packet.get_buffer(), packet.length(), block->data());
  owner_.enqueue_owned(std::move(block));
}

CORBA::Boolean SampleSink::Receiver::_dispatch(omniCallHandle& handle) {
  // Local calls and other operations keep the generated dispatch.
  if (handle.iop_s() == nullptr ||
      std::strcmp(handle.operation_name(), sca::IncomingPacket<SampleSink>::kOperation) != 0)
    return POA_standardInterfaces::realShort::_dispatch(handle);
  sca::IncomingPacket<SampleSink> call(owner_);
  handle.upcall(this, call);
  return true;
}

void SampleSink::enqueue_owned(std::unique_ptr<SampleBlock> block) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return held_.size() < capacity_ || closed_; });
    if (closed_) return;
    held_.push_back(std::move(block));
    ++received_;
  }
  arrived_.notify_all();
}

std::optional<std::vector<std::unique_ptr<SampleBlock>>> SampleSink::take(
    std::size_t count, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A wait for more than the sink holds at once: the senders would wait for
  // room that only this wait could make.
  const auto enough = [&] {
    return held_.size() >= std::min<std::size_t>(count, capacity_) || closed_;
  };
  std::vector<std::unique_ptr<SampleBlock>> taken;
  taken.reserve(count);
  // Fixed once, so the limit covers all rounds of waiting together.
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                              : std::chrono::steady_clock::time_point::max();
  while (taken.size() < count) {
    if (limit) {
      if (!arrived_.wait_until(lock, deadline, enough)) break;
    } else {
      arrived_.wait(lock, enough);
    }
    // After close the packets still held are handed out first.
    if (closed_ && held_.empty()) break;
    while (!held_.empty() && taken.size() < count) {
      taken.push_back(std::move(held_.front()));
      held_.pop_front();
    }
    room_.notify_all();
  }
  // A count of 0 skips the loop and gives an empty vector, not nullopt.
  if (taken.size() == count) return taken;
  // Not all came: those taken go back in front, in order.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) held_.push_front(std::move(*it));
  return std::nullopt;
}

std::vector<std::unique_ptr<SampleBlock>> SampleSink::take_all() {
  std::vector<std::unique_ptr<SampleBlock>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& block : held_) taken.push_back(std::move(block));
    held_.clear();
  }
  room_.notify_all();
  return taken;
}

std::size_t SampleSink::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

std::uint64_t SampleSink::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void SampleSink::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
  arrived_.notify_all();
}

}  // namespace scachain
