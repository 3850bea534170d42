#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "recording/sigmf_writer.h"

namespace chainrun {

// The SigMF recording of one printer's input: every packet the printer's
// gate lets in is appended as it passes, so the recording holds exactly the
// samples printed, one annotation per packet. Packets may come from several
// ORB threads; one at a time reaches the file.
class SampleRecording {
 public:
  // samples_per_bit tells a zero packet (68 bits' worth) from a bit frame.
  SampleRecording(std::unique_ptr<recording::SigmfWriter> writer, int samples_per_bit);

  void record(std::span<const std::int16_t> packet);
  // Writes the metadata a last time; false when anything failed.
  bool close();

  // "cannot write PATH: reason", empty while all went well.
  std::string failure() const;
  std::uint64_t samples_not_written() const;

 private:
  mutable std::mutex mutex_;
  const std::unique_ptr<recording::SigmfWriter> writer_;
  const std::uint64_t zero_packet_samples_;
};

}  // namespace chainrun
