/*
 * Estimates how large a run's output files will get and words a single warning if that is too
 * much. The constructor keeps only the descriptors of regular files, each with its size at that
 * moment; look measures them again, sums the growth and has projected_bytes extend it to the end
 * of the run. The first projection above the limit sets warned_, after which look returns at once.
 */
#include "chainrun/output_growth.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace chainrun {

namespace {

// Below this the rate of a run without a frame count is not yet a rate.
constexpr double kShortestMeasure = 1.0;

std::optional<std::uint64_t> size_of_regular_file(int fd) {
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

std::string decimal(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::optional<std::uint64_t> projected_bytes(const RunProgress& progress) {
  if (progress.frame_limit != 0) {
    if (progress.frames == 0) return std::nullopt;
    // With 5,000,000 bytes after 5 frames and a limit of 2000 frames, this gives 1,000,000 per
    // frame and 2,000,000,000 in all.
    const double per_frame = static_cast<double>(progress.bytes) / progress.frames;
    return static_cast<std::uint64_t>(per_frame * static_cast<double>(progress.frame_limit));
  }
  if (progress.seconds < kShortestMeasure || progress.bytes == 0) return std::nullopt;
  if (progress.seconds_limit == 0) return UINT64_MAX;
  const double rate = static_cast<double>(progress.bytes) / progress.seconds;
  const double total = rate * progress.seconds_limit;
  // Converting a double too large for the integer type is undefined, so totals are capped just
  // below 2^64 (about 1.845e19).
  return total >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

OutputGrowth::OutputGrowth(std::vector<std::pair<int, std::string>> fds) {
  for (auto& [fd, name] : fds)
    if (const auto size = size_of_regular_file(fd)) files_.push_back({fd, std::move(name), *size});
}

std::string OutputGrowth::look(RunProgress progress) {
  if (warned_ || files_.empty()) return {};
  progress.bytes = 0;
  for (const File& file : files_) {
    const auto size = size_of_regular_file(file.fd);
    // A file that is now smaller than at the start adds nothing; the unsigned subtraction would
    // otherwise wrap to a huge number.
    if (size && *size > file.size_at_start) progress.bytes += *size - file.size_at_start;
  }
  const auto projected = projected_bytes(progress);
  if (!projected || *projected <= kLargeOutputBytes) return {};
  warned_ = true;
  std::string names;
  for (const File& file : files_) names += (names.empty() ? "" : ", ") + file.name;
  // A projection from frames does not look at the time, so seconds may still be 0 here.
  const double rate = progress.seconds > 0 ? progress.bytes / progress.seconds : 0;
  std::string line = "chainrun: warning: " + names +
                     " will grow past 1 GB: " + decimal("%.1f", rate / 1e6) + " MB/s so far";
  if (*projected == UINT64_MAX)
    line += ", 1 GB in about " + decimal("%.0f", kLargeOutputBytes / rate) +
            " s, and on until the run is stopped";
  else
    line += ", about " + decimal("%.1f", static_cast<double>(*projected) / 1e9) +
            " GB by the end of the run";
  return line;
}

}  // namespace chainrun
