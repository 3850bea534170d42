#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

// The eye diagram: a sample stream cut into traces of a few bit periods (two
// unless asked otherwise), one starting at every bit boundary, laid over each other.
namespace analysis {

// The points of one trace: sample j * stride from the trace's start, for j = 0
// while j * stride <= bits * samples_per_bit (the last point is the first sample
// of the bit after the trace, so a trace ends where a later one begins).
struct EyeLayout {
  int samples_per_bit;
  int stride;             // samples between drawn points
  std::size_t points;     // points per trace
  double bits_per_point;  // stride / samples_per_bit
  int bits = 2;           // bit periods per trace
};

inline constexpr int kMaxEyeBits = 16;

// The layout with at most max_points per trace (max_points >= 3), bits in 1..kMaxEyeBits.
EyeLayout eye_layout(int samples_per_bit, std::size_t max_points, int bits = 2);

// Every trace of samples: trace k starts at sample k * samples_per_bit; only
// traces that have all their points are made.
std::vector<std::vector<std::int16_t>> fold_eye(std::span<const std::int16_t> samples,
                                                const EyeLayout& layout);

// Persistence over the last packets: the distinct traces of each of the last
// `packets` packets, with how often each occurred. A repetitive signal makes
// few distinct traces; a noisy one is capped at max_traces, the newest kept.
class EyePersistence {
 public:
  struct Trace {
    std::vector<std::int16_t> level;
    std::size_t count;  // occurrences over the packets held
    std::size_t age;    // packets since it last occurred: 0 for the newest packet
  };

  EyePersistence(std::size_t packets, std::size_t max_traces, std::size_t max_points, int bits = 2);

  // Folds one packet in; a packet at another samples_per_bit clears what is held.
  void add_packet(std::span<const std::int16_t> samples, int samples_per_bit);
  void clear();

  std::vector<Trace> traces() const;
  const EyeLayout& layout() const { return layout_; }
  bool empty() const { return held_.empty(); }

 private:
  struct PacketTraces {
    std::vector<std::vector<std::int16_t>> distinct;
    std::vector<std::size_t> counts;
  };

  const std::size_t packets_, max_traces_, max_points_;
  const int bits_;
  EyeLayout layout_{0, 1, 0, 0};
  std::deque<PacketTraces> held_;  // newest first
};

}  // namespace analysis
