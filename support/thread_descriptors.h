#pragma once

namespace support {

// Gives the calling thread a descriptor table of its own that holds only
// standard input, output and error. While a table is shared by several
// threads, every read(2) and write(2) pays for counting references to its
// file; a thread that writes a line per call to standard output and uses no
// other descriptor gains that back. Returns false, changing nothing, where the
// kernel does not allow it.
bool keep_only_standard_descriptors();

}  // namespace support
