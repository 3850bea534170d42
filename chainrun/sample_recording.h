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
// samples printed, one annotation per packet, labelled "frame" or "zero
// packet" by its length. A packet whose length says the samples per bit
// changed (a shaper reconfigured during the run) begins a new capture segment
// that states the new value. Packets may come from several ORB threads; one
// at a time reaches the file.
class SampleRecording {
 public:
  // samples_per_bit: what the first capture segment states.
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
  std::uint64_t samples_per_bit_;
};

}  // namespace chainrun
