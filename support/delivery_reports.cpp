#include "support/delivery_reports.h"

#include <cstdio>

namespace support {

namespace {

// "1 packet", "3 more packets"
std::string packets(std::uint64_t count, const char* more = "") {
  return std::to_string(count) + more + (count == 1 ? " packet" : " packets");
}

std::string seconds(DeliveryReports::Clock::duration span) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(span).count());
  return text;
}

}  // namespace

DeliveryReports::DeliveryReports(std::string connection) : connection_(std::move(connection)) {}

std::optional<std::string> DeliveryReports::failed(Clock::time_point now, std::string_view reason) {
  reason_ = reason;
  ++not_delivered_;
  if (!failing_) {
    failing_ = true;
    unsaid_ = 0;
    last_line_ = now;
    return connection_ + ": packet not delivered: " + reason_;
  }
  ++unsaid_;
  if (now - last_line_ < kSummaryPeriod) return std::nullopt;
  std::string line = connection_ + ": " + packets(unsaid_, " more") + " not delivered in " +
                     seconds(now - last_line_) + ": " + reason_;
  unsaid_ = 0;
  last_line_ = now;
  return line;
}

std::optional<std::string> DeliveryReports::delivered() {
  if (!failing_) return std::nullopt;
  std::string line =
      connection_ + ": delivering again, after " + packets(not_delivered_) + " not delivered";
  failing_ = false;
  not_delivered_ = 0;
  unsaid_ = 0;
  return line;
}

std::optional<std::string> DeliveryReports::closed() {
  if (!failing_ || unsaid_ == 0) return std::nullopt;
  std::string line =
      connection_ + ": disconnected; " + packets(unsaid_, " more") + " not delivered: " + reason_;
  unsaid_ = 0;
  return line;
}

}  // namespace support
