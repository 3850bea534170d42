#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

// Writes one SigMF recording, NAME.sigmf-data and NAME.sigmf-meta, as packets
// come. The items go straight to the data file; each packet adds one
// annotation (its first item, its item count, its label). The metadata is
// written whole to a temporary file beside it and renamed over the old one:
// at the start, then after a packet once meta_interval has passed (longer
// when rewriting a long run's document takes its time), at every new capture
// segment, and at close. So at any moment, a killed run
// included, the folder holds a valid pair whose annotations cover only items
// already in the data file.
//
// Every write is checked. On the first failure the data file is cut back to
// its last whole packet, the failure is kept as "cannot write PATH: reason",
// and from then on packets are only counted as not written.
//
// Not thread-safe: one caller at a time.
namespace recording {

struct Description {
  std::string datatype;               // "ri16_le" (samples) or "ru8" (bits), ...
  std::optional<double> sample_rate;  // items per second, when known
  std::string description;
  std::string recorder;          // the program writing it
  nlohmann::ordered_json extra;  // fields of our own namespace ("scachain:...")
};

class SigmfWriter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMetaInterval{250};

  // Empties folder/NAME.sigmf-data (a symbolic link there is refused) and
  // writes the metadata with one capture segment at item 0 holding
  // first_capture's fields. Throws std::invalid_argument for a name that
  // breaks a rule, std::runtime_error "cannot write PATH: reason".
  SigmfWriter(const std::filesystem::path& folder, const std::string& name, Description description,
              nlohmann::ordered_json first_capture = nlohmann::ordered_json::object(),
              std::chrono::milliseconds meta_interval = kMetaInterval);
  ~SigmfWriter();
  SigmfWriter(const SigmfWriter&) = delete;
  SigmfWriter& operator=(const SigmfWriter&) = delete;

  // One packet of count items (items holds their bytes); false once failed.
  bool append(std::span<const std::byte> items, std::uint64_t count, const std::string& label);
  // A new capture segment from the next item on, with these fields besides
  // core:sample_start; the metadata is written at once.
  bool add_capture(nlohmann::ordered_json fields);
  // Writes the metadata a last time and closes the data file; false when
  // anything failed.
  bool close();

  std::string failure() const { return failure_; }
  std::uint64_t items() const { return items_; }  // written whole
  std::uint64_t items_not_written() const { return lost_; }
  const std::filesystem::path& data_file() const { return data_path_; }
  const std::filesystem::path& meta_file() const { return meta_path_; }

 private:
  bool write_meta();
  void fail(const std::filesystem::path& path, int error);

  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path data_path_;
  std::filesystem::path meta_path_;
  nlohmann::ordered_json meta_;  // global and captures
  std::string annotations_;      // the annotations' entries as text, one line each
  std::chrono::milliseconds meta_interval_;
  Clock::time_point next_meta_;  // the earliest rewrite after a packet
  bool meta_behind_ = false;     // annotations not yet in the file
  int fd_ = -1;
  unsigned item_bytes_ = 0;
  std::uint64_t items_ = 0;
  std::uint64_t lost_ = 0;
  std::string failure_;
};

}  // namespace recording
