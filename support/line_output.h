#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace support {

// Every line leaves in a single write(2), so lines from different threads never
// interleave and nothing waits in a user-space buffer (each line is "flushed").

// Writes all of [data, data + size) to fd, resuming after partial writes and EINTR.
// Returns false when the descriptor refuses the data (closed pipe, full disk);
// errno then says why.
bool write_all(int fd, const char* data, std::size_t size);

// Writes text followed by a newline as one system call. Control characters in
// text are escaped (support/escape.h), so the line is always exactly one line.
// Returns false when the descriptor refuses it; errno then says why.
bool write_line(int fd, std::string_view text);

// Standard output's lines that could not be written count as lost (below);
// standard error has nowhere to report its own failures.
bool write_out_line(std::string_view text);
inline void write_error_line(std::string_view text) { write_line(2, text); }

// Lines meant for standard output that did not get there (a closed pipe, a full
// disk), since the program began. The first loss is said at once in one line on
// standard error, "<owner>: cannot write to standard output: <reason>; ...";
// later ones are only counted. Safe from any thread.
void count_lost_output(std::uint64_t lines, int error);
std::uint64_t lost_output_lines();

// The program name that begins that line; set once, before threads start.
void set_output_owner(std::string_view name);

}  // namespace support
