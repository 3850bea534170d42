/*
 * Runs a worker thread that fetches lent packets and pushes them through the port until the supply
 * ends, an exception arrives or a stop is asked for. start launches push_all, which on leaving
 * records the outcome under the mutex and wakes wait. stopping_ and sent_ are atomic because they
 * are used without that mutex.
 */
#include "python/bit_source.h"

#include <exception>

namespace scachain {

BitSource::BitSource(Next next) : next_(std::move(next)) {}

BitSource::~BitSource() { stop(); }

void BitSource::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  // Assigning to a thread that is still joinable would terminate the program. The join cannot
  // deadlock under the lock: running_ is false, so push_all has already had its turn with the
  // mutex.
  if (thread_.joinable()) thread_.join();  // the last run has ended
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { push_all(); });
}

void BitSource::push_all() {
  std::string failure;
  try {
    while (!stopping_) {
      const std::optional<Lent> lent = next_();
      if (!lent) break;
      const auto length = static_cast<CORBA::ULong>(lent->bits.size());
      // The sequence only borrows the bits: CORBA::Char is a byte, as each bit is.
      packet_.replace(length, length,
                      reinterpret_cast<CORBA::Char*>(const_cast<std::uint8_t*>(lent->bits.data())),
                      false);
      port_.pushPacket(packet_);
      ++sent_;
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Drops the pointer to the last lent bits, which may not stay valid. The false here and above
  // keeps the sequence from freeing storage it does not own.
  packet_.replace(0, 0, nullptr, false);
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  failure_ = failure;
  finished_.notify_all();
}

void BitSource::stop() {
  // The flag is read between packets, so a call of next_ or pushPacket in progress has to return
  // first.
  stopping_ = true;
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handle is moved out under the lock but joined outside it, because push_all needs the
    // mutex to finish. A second stop finds an empty handle and returns.
    ending = std::move(thread_);
  }
  if (ending.joinable()) ending.join();
}

bool BitSource::wait(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!limit) {
    // The predicate is tested before sleeping, so a source that was not started, or has already
    // ended, returns at once.
    finished_.wait(lock, [this] { return !running_; });
    return true;
  }
  return finished_.wait_for(lock, *limit, [this] { return !running_; });
}

bool BitSource::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::string BitSource::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace scachain
