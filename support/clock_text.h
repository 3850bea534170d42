#pragma once

#include <ctime>
#include <string>

namespace support {

// The local time of day as HH:MM:SS, for lines a person reads.
inline std::string local_clock_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace support
