#pragma once

namespace support {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, in that
// order: otherwise the next file or pipe opened (the ORB's own, for one) would
// become standard output and get the program's lines. A program whose main
// calls it also has it run before any shared library is initialized, as the
// ORB's library opens pipes while it loads.
void ensure_standard_streams();

}  // namespace support
