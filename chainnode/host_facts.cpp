/*
 * Asks the build macros, the C library and /proc for facts about the host, with a fallback value
 * wherever a query fails.
 */
#include "chainnode/host_facts.h"

#include <stdlib.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace chainnode {

const char* build_processor() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string os_name() {
  utsname names{};
  if (uname(&names) != 0) return "Linux";
  return names.sysname;
}

std::uint32_t online_cores() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; at least one core is always reported.
  return cores > 0 ? static_cast<std::uint32_t>(cores) : 1;
}

double load_average() {
  double averages[1] = {0};
  return getloadavg(averages, 1) == 1 ? averages[0] : 0;
}

std::uint64_t free_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    // Skips the 13 characters of "MemAvailable:". The figure is in KiB, so 2048 is returned as
    // 2097152 bytes.
    std::istringstream fields(line.substr(13));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  // Kernels before 3.14 have no MemAvailable: free RAM is the nearest.
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // freeram counts units of mem_unit bytes; widening it first keeps the product from overflowing
  // where long has 32 bits.
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

}  // namespace chainnode
