#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A run's sample lines fill a disk quickly (a frame is about a megabyte): the
// launcher says so once, early, when a file it writes will pass a gigabyte.
namespace chainrun {

inline constexpr std::uint64_t kLargeOutputBytes = 1000000000;  // 1 GB

// How far a run has got, and what it was asked for (0: no limit).
struct RunProgress {
  std::uint64_t bytes = 0;   // written to the files so far
  double seconds = 0;        // since the run started
  std::uint64_t frames = 0;  // printed so far
  std::uint64_t frame_limit = 0;
  double seconds_limit = 0;
};

// The size the files will have at the end of the run at the rate measured so
// far; nullopt while too little is measured to tell. A run without a limit
// grows without end: UINT64_MAX once its rate is known.
std::optional<std::uint64_t> projected_bytes(const RunProgress& progress);

// Watches the regular files among the outputs' descriptors (a pipe, a
// terminal or /dev/null never fills a disk) and gives the warning once.
class OutputGrowth {
 public:
  // fds: each output's descriptor, with the name to give it in the warning.
  explicit OutputGrowth(std::vector<std::pair<int, std::string>> fds);

  // The warning line, the first time the files will pass kLargeOutputBytes;
  // empty otherwise.
  std::string look(RunProgress progress);

 private:
  struct File {
    int fd;
    std::string name;
    std::uint64_t size_at_start;
  };
  std::vector<File> files_;
  bool warned_ = false;
};

}  // namespace chainrun
