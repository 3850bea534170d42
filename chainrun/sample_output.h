#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chainrun/sample_recording.h"
#include "chainrun/sample_writer.h"

namespace chainrun {

// What one printer prints, and where its lines go. Every packet on its way to
// the printer is admitted here first: with a frame limit exactly that many get
// through, so the lines that reach the destination are those of the wanted
// packets, and how many lines they make is known beforehand (a line per
// sample). The lines arrive from the printer's standard output, or from a tap
// that formats them, and go to the SampleWriter; the output is complete once
// every line of the admitted packets has been handed to it.
//
// The counts are kept apart from the writing: a destination that takes its
// time holds up the printer's lines, never a reader of the counts.
class SampleOutput {
 public:
  SampleOutput(SampleWriter& writer, std::uint64_t frame_limit, std::size_t samples_to_keep);

  // A packet on its way to the printer: true if it is to be printed.
  bool admit(std::span<const std::int16_t> packet);
  // From now on no packet is admitted.
  void stop_admitting();

  // Every admitted packet also goes to recording (set before any packet comes).
  void record_into(SampleRecording* recording) { recording_ = recording; }
  // An admitted packet, on its way to the printer.
  void record(std::span<const std::int16_t> packet) {
    if (recording_ != nullptr) recording_->record(packet);
  }

  // count whole sample lines, in the printer's order; false once the
  // destination has failed.
  bool write(std::string_view lines, std::uint64_t count);
  // The printer's standard output has ended: no more lines will come.
  void source_ended();
  // The printer writes straight to the destination, and has printed every
  // packet admitted (its port says so): they count as written.
  void printed_straight();

  std::uint64_t packets_started() const;  // admitted so far
  std::uint64_t samples() const;          // in the admitted packets, a line each
  bool limit_reached() const;             // the last wanted packet is admitted
  // The admitted packets all of whose lines were written.
  std::uint64_t whole_packets() const;

  // Waits until the frame limit is reached or the destination has failed, or at most `limit`.
  bool wait_for_limit(std::chrono::milliseconds limit);
  // Waits until every line of the admitted packets is written, or the source
  // has ended, or the time is up. True if every line is written.
  bool wait_until_written(std::chrono::milliseconds limit);

  // The first samples admitted, kept for the plot.
  std::vector<std::int16_t> kept_samples() const;

  // The packets those samples came from, in order: how many samples each
  // gave, and whether all of them were kept. Packets may differ in length
  // when interpol_fac changes during the run.
  struct KeptPacket {
    std::size_t samples = 0;
    bool whole = true;
  };
  std::vector<KeptPacket> kept_packets() const;

  // The destination: its descriptor, and whether it is /dev/null.
  int destination() const { return writer_.fd(); }
  bool discards() const { return writer_.discards(); }
  // The destination's or the recording's first failure ("cannot write FILE:
  // reason"), empty while none.
  std::string failure() const;
  // Lines that got here and not to the destination, and samples not recorded.
  std::uint64_t samples_not_written() const;
  // From deadline on, lines the destination does not take are dropped.
  void give_up_after(std::chrono::steady_clock::time_point deadline) {
    writer_.give_up_after(deadline);
  }

  // Writes out what is buffered and closes a file; false when that failed.
  bool close();

 private:
  SampleWriter& writer_;
  SampleRecording* recording_ = nullptr;
  const std::uint64_t frame_limit_;  // 0: none
  const std::size_t samples_to_keep_;
  std::mutex write_mutex_;    // one run of lines at a time reaches the writer, in order
  mutable std::mutex mutex_;  // the counts; never held while writing
  std::condition_variable changed_;
  bool admitting_ = true;
  bool source_ended_ = false;
  std::uint64_t packets_ = 0;
  std::uint64_t samples_ = 0;
  std::uint64_t written_ = 0;
  std::vector<std::uint64_t> packet_ends_;  // samples up to the end of each admitted packet
  std::vector<std::int16_t> kept_;
  std::vector<KeptPacket> kept_packets_;
};

}  // namespace chainrun
