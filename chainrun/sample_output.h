#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace chainrun {

// Where the printer's sample lines go. Counts packets by their first line
// ("Symbol 0: ..."); with a frame limit, lines from the packet after the last
// wanted one on are dropped, so exactly those packets reach the output.
class SampleOutput {
 public:
  SampleOutput(std::FILE* destination, std::uint64_t frame_limit, std::size_t samples_to_keep);

  // Takes one line of the printer's standard output; false if it is not a sample line.
  bool take(const std::string& line);

  std::uint64_t packets_started() const;
  std::uint64_t samples() const;
  bool limit_reached() const;  // the last wanted packet has begun
  bool beyond_limit() const;   // and the one after it too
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

  void flush();

 private:
  void keep(const std::string& line, bool first_of_packet);  // under mutex_

  std::FILE* destination_;
  const std::uint64_t frame_limit_;  // 0: none
  const std::size_t samples_to_keep_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t packets_ = 0;
  std::uint64_t samples_ = 0;
  std::vector<std::int16_t> kept_;
  std::vector<KeptPacket> kept_packets_;
  bool keeping_packet_ = false;  // the packet now arriving is being kept
  std::chrono::steady_clock::time_point last_line_ = std::chrono::steady_clock::now();
};

}  // namespace chainrun
