#include "chainrun/sample_output.h"

#include <string_view>

#include "chainrun/waveform_facts.h"
#include "support/numbers.h"

namespace chainrun {

SampleOutput::SampleOutput(SampleWriter& writer, std::uint64_t frame_limit,
                           std::size_t samples_to_keep)
    : writer_(writer), frame_limit_(frame_limit), samples_to_keep_(samples_to_keep) {}

bool SampleOutput::take(const std::string& line) {
  if (!line.starts_with(waveform::kSampleLinePrefix)) return false;
  std::lock_guard<std::mutex> writing(write_mutex_);
  if (count(line)) writer_.write_line(line);
  return true;
}

bool SampleOutput::count(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_line_ = std::chrono::steady_clock::now();
  const bool first_of_packet = line.starts_with(waveform::kFirstSampleLinePrefix);
  if (first_of_packet) {
    ++packets_;
    samples_in_packet_ = 0;
    changed_.notify_all();
  }
  if (frame_limit_ != 0 && packets_ > frame_limit_) return false;  // past the wanted packets
  ++samples_;
  ++samples_in_packet_;
  if (packets_ == 1) samples_in_first_packet_ = samples_in_packet_;
  keep(line, first_of_packet);
  return true;
}

void SampleOutput::keep(const std::string& line, bool first_of_packet) {
  const bool room = kept_.size() < samples_to_keep_;
  if (first_of_packet || (kept_packets_.empty() && room)) {
    keeping_packet_ = room;
    if (room) kept_packets_.push_back({});
  }
  if (!keeping_packet_) return;
  if (!room) {  // this packet goes on beyond what is kept
    kept_packets_.back().whole = false;
    keeping_packet_ = false;
    return;
  }
  const auto colon = line.find(": ");
  kept_.push_back(
      support::parse_number<std::int16_t>(std::string_view(line).substr(colon + 2)).value_or(0));
  ++kept_packets_.back().samples;
}

std::vector<SampleOutput::KeptPacket> SampleOutput::kept_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_packets_;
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

bool SampleOutput::beyond_limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_limit_ != 0 && packets_ > frame_limit_;
}

std::uint64_t SampleOutput::whole_packets(std::uint64_t whole_samples) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (packets_ == 0) return 0;
  if (frame_limit_ != 0 && packets_ > frame_limit_) return frame_limit_;
  const std::uint64_t whole = packets_ > 1 ? samples_in_first_packet_ : whole_samples;
  return samples_in_packet_ >= whole ? packets_ : packets_ - 1;
}

std::chrono::steady_clock::time_point SampleOutput::last_line() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_line_;
}

bool SampleOutput::wait_for_packets(std::uint64_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return packets_ >= count; });
}

std::vector<std::int16_t> SampleOutput::kept_samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

bool SampleOutput::close() {
  std::lock_guard<std::mutex> writing(write_mutex_);
  return writer_.close();
}

}  // namespace chainrun
