#include "chainctl/reference_facts.h"

#include <cstdint>
#include <vector>

namespace chainctl {

namespace {

constexpr std::uint32_t kTagInternetIop = 0;

// A CDR encapsulation: its first octet gives the byte order, and every value
// is aligned to its size, counted from that octet.
class Encapsulation {
 public:
  explicit Encapsulation(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    if (!bytes_.empty()) little_endian_ = (bytes_[0] & 1) != 0;
    at_ = 1;
  }

  bool octet(std::uint8_t& value) {
    if (at_ >= bytes_.size()) return false;
    value = bytes_[at_++];
    return true;
  }
  bool number(std::uint32_t& value, std::size_t size) {
    at_ = (at_ + size - 1) / size * size;
    if (bytes_.empty() || at_ + size > bytes_.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t byte = bytes_[at_ + (little_endian_ ? size - 1 - i : i)];
      value = (value << 8) | byte;
    }
    at_ += size;
    return true;
  }
  bool octets(std::vector<std::uint8_t>& value) {
    std::uint32_t length = 0;
    if (!number(length, 4) || length > bytes_.size() - at_) return false;
    value.assign(bytes_.begin() + static_cast<long>(at_),
                 bytes_.begin() + static_cast<long>(at_ + length));
    at_ += length;
    return true;
  }
  // A CDR string: its length counts the closing NUL.
  bool text(std::string& value) {
    std::vector<std::uint8_t> raw;
    if (!octets(raw) || raw.empty() || raw.back() != 0) return false;
    value.assign(raw.begin(), raw.end() - 1);
    return true;
  }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool little_endian_ = false;
};

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (const char c : hex.substr(i, 2)) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// An IIOP profile body: version, host, port (the object key and any
// components after them are not needed here).
bool read_iiop_profile(std::vector<std::uint8_t> body, ReferenceFacts& facts) {
  Encapsulation profile(std::move(body));
  std::uint8_t major = 0, minor = 0;
  std::uint32_t port = 0;
  std::string host;
  if (profile.empty() || !profile.octet(major) || !profile.octet(minor) || !profile.text(host) ||
      !profile.number(port, 2))
    return false;
  facts.host = host;
  facts.port = static_cast<int>(port);
  return true;
}

}  // namespace

std::optional<ReferenceFacts> read_reference(std::string_view ior) {
  constexpr std::string_view kPrefix = "IOR:";
  if (ior.size() < kPrefix.size() || ior.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  auto bytes = from_hex(ior.substr(kPrefix.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  Encapsulation reference(std::move(*bytes));
  ReferenceFacts facts;
  std::uint32_t profiles = 0;
  if (!reference.text(facts.type_id) || !reference.number(profiles, 4)) return std::nullopt;
  for (std::uint32_t i = 0; i < profiles; ++i) {
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> body;
    if (!reference.number(tag, 4) || !reference.octets(body)) return std::nullopt;
    if (tag == kTagInternetIop && facts.host.empty() && !read_iiop_profile(std::move(body), facts))
      return std::nullopt;
  }
  return facts;
}

}  // namespace chainctl
