#include "support/thread_descriptors.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace support {

namespace {

// Closes descriptors 3 and up of the calling thread's table.
void close_beyond_standard() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  const long open_max = std::min(sysconf(_SC_OPEN_MAX), 65536L);  // kernels before 5.9
  for (long fd = 3; fd < open_max; ++fd) close(static_cast<int>(fd));
}

}  // namespace

bool keep_only_standard_descriptors() {
  if (unshare(CLONE_FILES) != 0) return false;
  // The copy holds every descriptor the process had; the ORB's sockets must
  // close when the ORB closes them, so this thread lets go of its copies.
  close_beyond_standard();
  return true;
}

}  // namespace support
