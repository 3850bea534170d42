#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "chainrun/sample_writer.h"

namespace chainrun {

// Where the printer's sample lines go. Counts packets by their first line
// ("Symbol 0: ..."); with a frame limit, lines from the packet after the last
// wanted one on are dropped, so exactly those packets reach the output.
//
// The counts are kept apart from the writing: a destination that takes its
// time holds up the printer's lines, never a reader of the counts.
class SampleOutput {
 public:
  SampleOutput(SampleWriter& writer, std::uint64_t frame_limit, std::size_t samples_to_keep);

  // Takes one line of the printer's standard output; false if it is not a sample line.
  bool take(const std::string& line);

  std::uint64_t packets_started() const;
  std::uint64_t samples() const;
  bool limit_reached() const;  // the last wanted packet has begun
  bool beyond_limit() const;   // and the one after it too
  // The wanted packets that arrived whole: a packet is whole when it has as
  // many lines as the first one (the first, as whole_samples).
  std::uint64_t whole_packets(std::uint64_t whole_samples) const;
  std::chrono::steady_clock::time_point last_line() const;

  // Waits until packets_started() reaches count or the time is up.
  bool wait_for_packets(std::uint64_t count, std::chrono::milliseconds limit);

  // The first samples, kept for the plot.
  std::vector<std::int16_t> kept_samples() const;

  // The packets those samples came from, in order: how many samples each
  // gave, and whether all of them were kept. Packets may differ in length
  // when interpol_fac changes during the run.
  struct KeptPacket {
    std::size_t samples = 0;
    bool whole = true;
  };
  std::vector<KeptPacket> kept_packets() const;

  // The destination's first failure ("cannot write FILE: reason"), empty while none.
  std::string failure() const { return writer_.failure(); }
  // Lines that got here and not to the destination.
  std::uint64_t samples_not_written() const { return writer_.lines_not_written(); }
  // From deadline on, lines the destination does not take are dropped.
  void give_up_after(std::chrono::steady_clock::time_point deadline) {
    writer_.give_up_after(deadline);
  }

  // Writes out what is buffered and closes a file; false when that failed.
  bool close();

 private:
  // Counts the line; false when it lies beyond the wanted packets.
  bool count(const std::string& line);
  void keep(const std::string& line, bool first_of_packet);  // under mutex_

  SampleWriter& writer_;
  const std::uint64_t frame_limit_;  // 0: none
  const std::size_t samples_to_keep_;
  std::mutex write_mutex_;    // one line at a time reaches the writer, in order
  mutable std::mutex mutex_;  // the counts; never held while writing
  std::condition_variable changed_;
  std::uint64_t packets_ = 0;
  std::uint64_t samples_ = 0;
  std::uint64_t samples_in_packet_ = 0;
  std::uint64_t samples_in_first_packet_ = 0;
  std::vector<std::int16_t> kept_;
  std::vector<KeptPacket> kept_packets_;
  bool keeping_packet_ = false;  // the packet now arriving is being kept
  std::chrono::steady_clock::time_point last_line_ = std::chrono::steady_clock::now();
};

}  // namespace chainrun
