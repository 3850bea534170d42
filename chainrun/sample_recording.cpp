#include "chainrun/sample_recording.h"

#include <algorithm>
#include <bit>

#include "waveform/facts.h"

namespace chainrun {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the recording is written as ri16_le straight from the packets");

}  // namespace

SampleRecording::SampleRecording(std::unique_ptr<recording::SigmfWriter> writer,
                                 int samples_per_bit)
    : writer_(std::move(writer)),
      zero_packet_samples_(waveform::kZeroPacketLength *
                           static_cast<std::uint64_t>(std::max(samples_per_bit, 0))) {}

void SampleRecording::record(std::span<const std::int16_t> packet) {
  const char* label = packet.size() == zero_packet_samples_ ? "zero packet" : "frame";
  std::lock_guard<std::mutex> lock(mutex_);
  writer_->append(std::as_bytes(packet), packet.size(), label);
}

bool SampleRecording::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_->close();
}

std::string SampleRecording::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_->failure();
}

std::uint64_t SampleRecording::samples_not_written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_->items_not_written();
}

}  // namespace chainrun
