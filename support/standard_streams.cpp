#include "support/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace support {

void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, as the ones below it are open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

namespace {

// The ORB's library opens pipes while it is loaded, before main: run first of
// all, before any shared library's initializers, so that those pipes cannot
// take a closed standard descriptor.
void before_libraries(int, char**, char**) { ensure_standard_streams(); }

[[gnu::used,
  gnu::section(".preinit_array")]] void (*const run_before_libraries)(int, char**,
                                                                      char**) = before_libraries;

}  // namespace

}  // namespace support
