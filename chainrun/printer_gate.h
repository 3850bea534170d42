#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "chainrun/sample_output.h"
#include "framework/idl/standardInterfaces.h"

namespace chainrun {

// The launcher's stop on the way into a printer. The shaper's sample packets
// come here; each one the printer's SampleOutput admits is handed on to the
// printer's port (or, for a printer that is not ours, formatted here into the
// output as the printer would print it), the others are dropped. So exactly
// the wanted frames reach the printer, and the launcher knows when the last
// of them has been printed instead of waiting for silence.
class PrinterGate : public virtual POA_standardInterfaces::realShort {
 public:
  // printer nil: no printer of ours; lines are written to output here.
  PrinterGate(SampleOutput& output, standardInterfaces::realShort_ptr printer);
  // The POA has waited for the calls in progress before we get here, in code
  // that ThreadSanitizer does not see; the lock shows it the order too.
  ~PrinterGate() override { std::lock_guard<std::mutex> lock(mutex_); }

  void pushPacket(const PortTypes::ShortSequence& packet) override;

  // Admits no more packets, waits for those on their way, then until the
  // printer has printed them: its port gives a place back only once a packet
  // is printed, so when it has taken as many empty packets as it holds, every
  // packet before them is printed. False if that took longer than limit.
  bool finish(std::chrono::milliseconds limit);

 private:
  void print_here(const PortTypes::ShortSequence& packet);

  SampleOutput& output_;
  standardInterfaces::realShort_var printer_;
  std::mutex mutex_;
  std::condition_variable idle_;
  unsigned on_their_way_ = 0;  // admitted packets still being handed on
};

}  // namespace chainrun
