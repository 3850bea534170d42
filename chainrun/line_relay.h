#pragma once

#include <string>
#include <thread>

#include "chainrun/sample_output.h"

namespace chainrun {

// Carries a printer's standard output: a pipe read in large pieces on a
// thread of its own. Runs of sample lines go to the printer's SampleOutput
// as they stand; every other line (the configure listing, traces) goes to
// standard error after the printer's usage name when other_lines says so,
// and is dropped otherwise.
class LineRelay {
 public:
  // Throws std::runtime_error when no pipe can be made.
  LineRelay(std::string name, SampleOutput& output, bool other_lines = true);
  ~LineRelay();  // waits for the end of the printer's output
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // The end the printer writes to, until it has been handed over.
  int write_end() const { return write_end_; }
  // Once the printer holds its own copy: from then on, the printer's exit ends the relay.
  void handed_over();

 private:
  void carry();
  // Passes on the whole lines in text; returns how many bytes that took.
  std::size_t pass_on(std::string_view text);

  const std::string name_;
  SampleOutput& output_;
  const bool other_lines_;
  int read_end_ = -1;
  int write_end_ = -1;
  std::thread reader_;
};

}  // namespace chainrun
