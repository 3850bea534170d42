#include "chainrun/sample_recording.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "waveform/facts.h"

namespace chainrun {

namespace {

// What a packet of this length is, and at how many samples per bit: a bit
// frame first (its length is also a whole number of zero packets only at
// 1265 samples per bit, beyond any shaper's range); 0 when it is neither.
struct PacketKind {
  const char* label;
  std::uint64_t samples_per_bit;
};

PacketKind kind_of(std::uint64_t samples) {
  if (samples != 0 && samples % waveform::kFrameLength == 0)
    return {"frame", samples / waveform::kFrameLength};
  if (samples != 0 && samples % waveform::kZeroPacketLength == 0)
    return {"zero packet", samples / waveform::kZeroPacketLength};
  return {"frame", 0};
}

}  // namespace

SampleRecording::SampleRecording(std::unique_ptr<recording::SigmfWriter> writer,
                                 int samples_per_bit)
    : writer_(std::move(writer)),
      samples_per_bit_(static_cast<std::uint64_t>(std::max(samples_per_bit, 0))) {}

void SampleRecording::record(std::span<const std::int16_t> packet) {
  const PacketKind kind = kind_of(packet.size());
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind.samples_per_bit != 0 && kind.samples_per_bit != samples_per_bit_) {
    samples_per_bit_ = kind.samples_per_bit;
    writer_->add_capture({{"scachain:samples_per_bit", samples_per_bit_}});
  }
  if constexpr (std::endian::native == std::endian::little) {
    writer_->append(std::as_bytes(packet), packet.size(), kind.label);
  } else {  // ri16_le on a big-endian machine: each sample's bytes turned round
    std::vector<std::uint16_t> turned(packet.size());
    for (std::size_t i = 0; i < packet.size(); ++i) {
      const auto sample = static_cast<std::uint16_t>(packet[i]);
      turned[i] = static_cast<std::uint16_t>((sample >> 8) | (sample << 8));
    }
    writer_->append(std::as_bytes(std::span(turned)), packet.size(), kind.label);
  }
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
