#pragma once

#include <cstddef>
#include <string_view>

namespace support {

// Every line leaves in a single write(2), so lines from different threads never
// interleave and nothing waits in a user-space buffer (each line is "flushed").

// Writes all of [data, data + size) to fd, resuming after partial writes and EINTR.
// Returns false when the descriptor refuses the data (closed pipe, full disk).
bool write_all(int fd, const char* data, std::size_t size);

// Writes text followed by a newline as one system call.
void write_line(int fd, std::string_view text);

inline void write_out_line(std::string_view text) { write_line(1, text); }
inline void write_error_line(std::string_view text) { write_line(2, text); }

}  // namespace support
