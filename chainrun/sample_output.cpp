/*
 * Counts one printer's packets and lines and passes the lines on to its SampleWriter. A packet
 * goes through admit() first, which raises the totals that write() or printed_straight() later
 * catches up with; the waiting methods compare the two. Counts are guarded by mutex_ and writing
 * by write_mutex_, and the two are never held together, so a slow destination does not block
 * readers of the counts. Changes to the counts notify changed_, which wakes the waiters to test
 * their conditions again.
 */
#include "chainrun/sample_output.h"

#include <algorithm>

namespace chainrun {

SampleOutput::SampleOutput(SampleWriter& writer, std::uint64_t frame_limit,
                           std::size_t samples_to_keep)
    : writer_(writer), frame_limit_(frame_limit), samples_to_keep_(samples_to_keep) {}

bool SampleOutput::admit(std::span<const std::int16_t> packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Test and increment share one lock, so simultaneous callers cannot exceed the limit: with a
  // limit of 3, the fourth packet is refused. A limit of 0 admits without end.
  if (!admitting_ || (frame_limit_ != 0 && packets_ >= frame_limit_)) return false;
  ++packets_;
  samples_ += packet.size();
  packet_ends_.push_back(samples_);
  // Cannot wrap below zero, as kept_ never grows by more than room. When keeping 10 samples from
  // packets of 4, the third gives 2 and is marked not whole.
  const std::size_t room = samples_to_keep_ - kept_.size();
  if (room != 0 && !packet.empty()) {
    const std::size_t kept = std::min(room, packet.size());
    kept_.insert(kept_.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(kept));
    kept_packets_.push_back({kept, kept == packet.size()});
  }
  changed_.notify_all();
  return true;
}

void SampleOutput::stop_admitting() {
  std::lock_guard<std::mutex> lock(mutex_);
  admitting_ = false;
  changed_.notify_all();
}

bool SampleOutput::write(std::string_view lines, std::uint64_t count) {
  bool written;
  {
    std::lock_guard<std::mutex> writing(write_mutex_);
    written = writer_.write_lines(lines, count);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (written) written_ += count;
  // Notified after a failed write too, since the waiters also test the writer's failure.
  changed_.notify_all();
  return written;
}

void SampleOutput::source_ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  source_ended_ = true;
  changed_.notify_all();
}

void SampleOutput::printed_straight() {
  std::lock_guard<std::mutex> lock(mutex_);
  written_ = samples_;
  changed_.notify_all();
}

std::uint64_t SampleOutput::packets_started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

std::uint64_t SampleOutput::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

bool SampleOutput::limit_reached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_limit_ != 0 && packets_ >= frame_limit_;
}

std::uint64_t SampleOutput::whole_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t lost = writer_.lines_not_written();
  const std::uint64_t reached = written_ > lost ? written_ - lost : 0;
  // Counts the packet ends at or below the lines that got out. For packets of 4 samples the ends
  // are 4, 8, 12; with 9 lines written and none lost, 2 packets are whole.
  return static_cast<std::uint64_t>(
      std::upper_bound(packet_ends_.begin(), packet_ends_.end(), reached) - packet_ends_.begin());
}

bool SampleOutput::wait_for_limit(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return (frame_limit_ != 0 && packets_ >= frame_limit_) || !writer_.failure().empty();
  });
}

bool SampleOutput::wait_until_written(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, limit, [&] {
    return written_ >= samples_ || source_ended_ || !writer_.failure().empty();
  });
  // Tested again because the wait also ends on a failure or an ended source, with lines still
  // outstanding.
  return written_ >= samples_;
}

std::vector<std::int16_t> SampleOutput::kept_samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

std::vector<SampleOutput::KeptPacket> SampleOutput::kept_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_packets_;
}

std::string SampleOutput::failure() const {
  std::string failed = writer_.failure();
  if (failed.empty() && recording_ != nullptr) failed = recording_->failure();
  return failed;
}

std::uint64_t SampleOutput::samples_not_written() const {
  return writer_.lines_not_written() + (recording_ != nullptr ? recording_->samples_not_written() : 0);
}

bool SampleOutput::close() {
  bool closed = recording_ == nullptr || recording_->close();
  std::lock_guard<std::mutex> writing(write_mutex_);
  // writer_.close() stands first so that it runs even when closing the recording failed.
  return writer_.close() && closed;
}

}  // namespace chainrun
