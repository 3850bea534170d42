// The benchmark table of `make bench`: every row beside its baseline, run
// alternately in the same run, as medians over several runs with their
// spread, a ratio and whether the row meets its target. Prints the table and
// writes it to the file given as the first argument; a second argument runs
// one group of rows alone (shaping, transport, printing, chain, startup,
// programs) without writing the file.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "bench/processes.h"
#include "bench/rows.h"
#include "framework/corba_error.h"
#include "framework/orb.h"
#include "framework/private_naming.h"
#include "support/paths.h"

namespace {

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

struct Group {
  const char* name;
  void (*rows)(bench::Table&, const bench::Context&);
};

const Group kGroups[] = {
    {"shaping", bench::shaping_rows},   {"transport", bench::transport_rows},
    {"printing", bench::printing_rows}, {"chain", bench::chain_rows},
    {"startup", bench::startup_rows},   {"programs", bench::program_rows},
    {"python", bench::python_rows},
    {"record", bench::record_rows},
    {"zmq", bench::zmq_rows},
};

void write_results(const std::string& path, const bench::Table& table,
                   const bench::Context& context, const std::string& load_before) {
  std::ofstream out(path);
  out << "# Benchmark results\n\n"
      << "Latest `make bench` on " << cpu_model() << ", a shared machine: compare ratios, not\n"
      << "absolutes. Machine load: " << load_before << " at the start, " << bench::machine_load()
      << " at the end. Kernels and the transport ran pinned to CPUs " << context.cores[0] << " and "
      << context.cores[1] << ", the idlest at the start.\n\n"
      << "Built " << CHAIN_BUILD_TYPE << ", the build type `make run`, `make install` and the\n"
      << "Debian package give users.\n\n"
      << "Rows and baselines run alternately, " << bench::kRuns << " runs each.\n"
      << "- The shaping step runs in `kernel_probe`, a process with one thread and no ORB,\n"
      << "  on packets of 5060 symbols of six kinds: random bits, alternating 0101, random\n"
      << "  runs of 1 to 40 equal symbols, a bit frame, all zeros, and random bits with one\n"
      << "  byte in eight neither 0 nor 1. Its baseline writes the same page-aligned output:\n"
      << "  a plain copy from a page-aligned source while source and output fit the core's\n"
      << "  second-level cache together, a plain fill beyond that. Each run is a process of\n"
      << "  its own and takes 8 slices of 5 ms of the step and of its baseline in turn, so\n"
      << "  that a disturbance from the other work on the machine falls on both and the\n"
      << "  spread holds what changes from one process to the next; the ratio is the median\n"
      << "  of the runs' ratios, with their spread. The sweep times every interpol_fac from\n"
      << "  4 to 1024 briefly and then the five worst in full; its row shows the worst of those.\n"
      << "- The bare write loop (one write(2) per line) and the 64 KiB writes of the same\n"
      << "  bytes run in `kernel_probe` too.\n"
      << "- symdump alone is fed ready sample packets on its port and timed until its port\n"
      << "  shows them printed. The chain runs as users run it, `chainrun --frames N` with its\n"
      << "  own naming service; its rate is the lines of the extra frames of a long run over\n"
      << "  its extra time beside a one-frame run, so start-up and shut-down cancel out.\n"
      << "- Start-up rows run `chainrun --frames 1` with the shipped SAD (delay 100 ms) and a\n"
      << "  new naming service of its own, from the start of the process to its exit.\n"
      << "- Release rows see the exit the moment it happens (a pidfd), not at a poll. Peak\n"
      << "  memory is the kernel's peak resident set of the ended process.\n\n"
      << bench::Table::header() << "\n";
  for (const auto& row : table.rows()) out << row << "\n";
  // What the figures say beyond the table, kept by hand beside it.
  std::ifstream notes(std::filesystem::path(path).parent_path() / "results_notes.md");
  if (notes) out << "\n" << notes.rdbuf();
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string results = argc > 1 ? argv[1] : "bench/results.md";
  const std::string only = argc > 2 ? argv[2] : "";
  try {
    const std::string load_before = bench::machine_load();
    new scaSupport::ORB;
    sca::PrivateNamingService naming;
    bench::Context context{naming.corbaloc(), support::make_temp_directory("chainbench"),
                           bench::idlest_cores(2)};
    bench::Table table;
    std::cout << load_before << "; pinned to CPUs " << context.cores[0] << " and "
              << context.cores[1] << "\n"
              << bench::Table::header() << std::endl;
    for (const auto& group : kGroups)
      if (only.empty() || only == group.name) group.rows(table, context);
    std::filesystem::remove_all(context.scratch);
    if (!only.empty()) std::_Exit(0);  // a partial table is not the latest run
    write_results(results, table, context, load_before);
    std::cout << "\nwritten to " << results << std::endl;
  } catch (const CORBA::Exception& error) {
    std::cerr << "chainbench: CORBA exception " << sca::describe(error) << "\n";
    std::_Exit(1);
  } catch (const std::exception& error) {
    std::cerr << "chainbench: " << error.what() << "\n";
    std::_Exit(1);
  }
  std::_Exit(0);  // the ORB's threads may still be about
}
