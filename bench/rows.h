#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.h"

// The groups of rows of the benchmark table.
namespace bench {

struct Context {
  std::string naming;             // corbaloc of the benchmark's naming service
  std::filesystem::path scratch;  // for the files written
  std::vector<int> cores;         // two idle CPUs to pin to
};

// The shaping step beside a copy (or fill) of its output, in a process of its own.
void shaping_rows(Table& table, const Context& context);
// Packets through the framework's ports beside bare omniORB and a raw socket.
void transport_rows(Table& table, const Context& context);
// symdump beside the bare write loop, each in a process of its own.
void printing_rows(Table& table, const Context& context);
// The chain as users run it (chainrun) beside symdump alone.
void chain_rows(Table& table, const Context& context);
// chainrun --frames 1 from a cold start: first sample and exit.
void startup_rows(Table& table, const Context& context);
// Each program's release-to-exit and peak memory.
void program_rows(Table& table, const Context& context);
// The Python sandbox's source and sink beside the framework's ports.
void python_rows(Table& table, const Context& context);
// The chain with chainrun --record beside the chain without it.
void record_rows(Table& table, const Context& context);
// The chain with chainrun --zmq-pub (a subscriber reading, one stopped) beside it without.
void zmq_rows(Table& table, const Context& context);

}  // namespace bench
