/*
 * Loads a recording's metadata and data files and cuts the data into packets. read_recording
 * checks the metadata before it uses any field, then reads the data as bits or as 16-bit samples,
 * and packets_of lays the annotations over the items. The resulting packets cover every item once,
 * in order, without copying the data: they hold only start, count and label.
 */
#include "recording/sigmf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "recording/sigmf_check.h"
#include "recording/sigmf_names.h"

namespace recording {

namespace {

// The whole file; a symbolic link in its place is refused.
std::vector<std::uint8_t> read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  // The size only saves reallocations; the loop below reads to the end whatever fstat says.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Kept before close(), which may change errno.
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  return bytes;
}

// The annotated packets in order, the gaps filled with packets of the fixed length.
std::vector<RecordedPacket> packets_of(const nlohmann::json& annotations, std::uint64_t items,
                                       std::uint64_t unannotated,
                                       const std::filesystem::path& meta) {
  std::vector<RecordedPacket> annotated;
  for (const auto& a : annotations) {
    // The count is optional in the core namespace. Without it an annotation gives no boundary, and
    // its items are left to the gap filling or to other annotations.
    if (!a.contains("core:sample_count")) continue;
    annotated.push_back({a["core:sample_start"].get<std::uint64_t>(),
                         a["core:sample_count"].get<std::uint64_t>(),
                         a.value("core:label", std::string())});
  }
  std::vector<RecordedPacket> packets;
  std::uint64_t next = 0;
  // Cuts the items from next up to end into packets, the last one shorter if need be: 12000 items
  // at 5060 give 5060, 5060 and 1880. unannotated must not be 0, or next would never advance.
  const auto fill_to = [&](std::uint64_t end) {
    for (; next < end; next += std::min(unannotated, end - next))
      packets.push_back({next, std::min(unannotated, end - next), {}});
  };
  for (const RecordedPacket& packet : annotated) {
    // Comparing with next is enough, because core_problems has refused annotations out of start
    // order.
    if (packet.start < next)
      throw std::runtime_error(meta.string() + ": the annotation at item " +
                               std::to_string(packet.start) + " overlaps the one before");
    // The second test catches a sum that wraps past 64 bits: start 10 with count 2^64 - 5 adds up
    // to 5, which is below the start.
    if (packet.start + packet.count > items || packet.start + packet.count < packet.start)
      throw std::runtime_error(meta.string() + ": the annotation at item " +
                               std::to_string(packet.start) + " reaches past the data's " +
                               std::to_string(items) + " items");
    fill_to(packet.start);
    packets.push_back(packet);
    next = packet.start + packet.count;
  }
  // The items after the last annotation, or all of them when there is none.
  fill_to(items);
  return packets;
}

}  // namespace

Recording read_recording(const std::filesystem::path& given, std::uint64_t unannotated_packet) {
  const std::filesystem::path stem = recording_stem(given);
  // Appended as text, so dots within the name stay.
  const std::filesystem::path meta_file = stem.string() + kMetaSuffix;
  const std::filesystem::path data_file = stem.string() + kDataSuffix;
  Recording recording;
  const std::vector<std::uint8_t> text = read_whole(meta_file);
  try {
    recording.meta = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    throw std::runtime_error(meta_file.string() + ": not JSON: " + error.what());
  }
  // Must come before the lookups below, which rely on the parts being there with the right types.
  // Only the first fault is told.
  if (const auto problems = core_problems(recording.meta); !problems.empty())
    throw std::runtime_error(meta_file.string() + ": " + problems.front());
  recording.datatype = recording.meta["global"]["core:datatype"].get<std::string>();
  if (recording.datatype != "ru8" && recording.datatype != "ri16_le")
    throw std::runtime_error(meta_file.string() + ": datatype " + recording.datatype +
                             ": only ru8 (bits) and ri16_le (samples) are read");
  std::vector<std::uint8_t> data = read_whole(data_file);
  std::uint64_t items = data.size();
  if (recording.holds_bits()) {
    recording.bits = std::move(data);
  } else {
    if (data.size() % 2 != 0)
      throw std::runtime_error(data_file.string() + ": " + std::to_string(data.size()) +
                               " bytes, not a whole number of 16-bit samples");
    items = data.size() / 2;
    recording.samples.resize(items);
    // Low byte first: 0x34 0x12 gives 0x1234, and 0xff 0xff gives 65535, which the cast turns into
    // -1.
    for (std::uint64_t i = 0; i < items; ++i)  // little-endian on every machine
      recording.samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // A packet length of 0 is raised to 1, which packets_of needs to end.
  recording.packets = packets_of(recording.meta["annotations"], items,
                                 std::max<std::uint64_t>(unannotated_packet, 1), meta_file);
  return recording;
}

}  // namespace recording
