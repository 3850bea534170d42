#include "recording/sigmf_writer.h"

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

constexpr char kVersion[] = "1.0.0";

// Writes all of size bytes; 0 or the errno of the failure.
int write_all(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return EIO;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

}  // namespace

SigmfWriter::SigmfWriter(const std::filesystem::path& folder, const std::string& name,
                         Description description, nlohmann::ordered_json first_capture,
                         std::chrono::milliseconds meta_interval)
    : folder_(folder), name_(name), meta_interval_(meta_interval) {
  if (const std::string problem = name_problem(name); !problem.empty())
    throw std::invalid_argument("recording name \"" + name + "\" " + problem);
  item_bytes_ = item_bytes(description.datatype);
  if (item_bytes_ == 0)
    throw std::invalid_argument("\"" + description.datatype + "\" is no SigMF datatype");
  data_path_ = data_path(folder, name);
  meta_path_ = meta_path(folder, name);

  nlohmann::ordered_json global = nlohmann::ordered_json::object();
  global["core:datatype"] = description.datatype;
  if (description.sample_rate) global["core:sample_rate"] = *description.sample_rate;
  global["core:version"] = kVersion;
  global["core:description"] = description.description;
  if (!description.recorder.empty()) global["core:recorder"] = description.recorder;
  if (!description.extra.empty()) {
    std::string space = description.extra.begin().key();
    space = space.substr(0, space.find(':'));
    global["core:extensions"] = {{{"name", space}, {"version", "0.1.0"}, {"optional", true}}};
  }
  for (const auto& [key, value] : description.extra.items()) global[key] = value;
  meta_ = {{"global", global}, {"captures", nlohmann::ordered_json::array()}};
  // core:sample_start first, as readers show it.
  nlohmann::ordered_json capture = {{"core:sample_start", 0}};
  for (const auto& [key, value] : first_capture.items())
    if (key != "core:sample_start") capture[key] = value;
  meta_["captures"].push_back(capture);

  // An old pair goes first, so that its metadata never describes the new data.
  ::unlink(meta_path_.c_str());
  fd_ = ::open(data_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0)
    throw std::runtime_error("cannot write " + data_path_.string() + ": " + std::strerror(errno));
  if (!write_meta()) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(failure_);
  }
}

SigmfWriter::~SigmfWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void SigmfWriter::fail(const std::filesystem::path& path, int error) {
  if (failure_.empty()) failure_ = "cannot write " + path.string() + ": " + std::strerror(error);
}

bool SigmfWriter::append(std::span<const std::byte> items, std::uint64_t count,
                         const std::string& label) {
  if (!failure_.empty() || fd_ < 0) {
    lost_ += count;
    return false;
  }
  if (const int error = write_all(fd_, items.data(), items.size()); error != 0) {
    fail(data_path_, error);
    // A packet half written would leave items no annotation covers, or half an item.
    if (::ftruncate(fd_, static_cast<off_t>(items_ * item_bytes_)) != 0) fail(data_path_, errno);
    lost_ += count;
    write_meta();
    return false;
  }
  annotations_ += annotations_.empty() ? "\n    " : ",\n    ";
  annotations_ += nlohmann::ordered_json{
      {"core:sample_start", items_},
      {"core:sample_count", count},
      {"core:label",
       label}}.dump();
  items_ += count;
  meta_behind_ = true;
  if (Clock::now() >= next_meta_) return write_meta();
  return true;
}

bool SigmfWriter::add_capture(nlohmann::ordered_json fields) {
  if (!failure_.empty()) return false;
  nlohmann::ordered_json capture = {{"core:sample_start", items_}};
  for (const auto& [key, value] : fields.items())
    if (key != "core:sample_start") capture[key] = value;
  auto& captures = meta_["captures"];
  if (!captures.empty() && captures.back()["core:sample_start"] == items_)
    captures.back() = capture;  // no item was recorded under the one before
  else
    captures.push_back(capture);
  meta_behind_ = true;
  return write_meta();
}

// The whole document into a temporary file of the folder, then renamed over
// the metadata: a reader sees the old document or the new one, never a part.
//
// The annotations, one per packet, grow without end in a long run: they are
// kept as text, one line each, and the next rewrite waits at least fifty
// times as long as this one took, so that rewriting never takes more than a
// fiftieth of the time.
bool SigmfWriter::write_meta() {
  const auto started = Clock::now();
  std::string text = meta_.dump(2);
  text.resize(text.size() - 2);  // the closing "\n}"
  text +=
      ",\n  \"annotations\": [" + annotations_ + (annotations_.empty() ? "]" : "\n  ]") + "\n}\n";
  std::string temp = (folder_ / ("." + name_ + kMetaSuffix + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    fail(meta_path_, errno);
    return false;
  }
  int error = write_all(fd, reinterpret_cast<const std::byte*>(text.data()), text.size());
  if (::fchmod(fd, 0644) != 0 && error == 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), meta_path_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    fail(meta_path_, error);
    return false;
  }
  meta_behind_ = false;
  const auto finished = Clock::now();
  next_meta_ = finished + std::max<Clock::duration>(meta_interval_, 50 * (finished - started));
  return true;
}

bool SigmfWriter::close() {
  if (fd_ < 0) return failure_.empty();
  if (meta_behind_ || failure_.empty()) write_meta();
  if (::close(fd_) != 0) fail(data_path_, errno);
  fd_ = -1;
  return failure_.empty();
}

}  // namespace recording
