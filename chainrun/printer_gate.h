#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "chainrun/sample_output.h"
#include "framework/idl/CF.h"
#include "framework/idl/standardInterfaces.h"

namespace chainrun {

// The launcher's stop on the way into a printer. The shaper's sample packets
// come here; each one the printer's SampleOutput admits is handed on to the
// printer's port (or, for a printer that is not ours, formatted here into the
// output as the printer would print it), the others are dropped. So exactly
// the wanted frames reach the printer, and the launcher knows when the last
// of them has been printed instead of waiting for silence.
//
// The printer's port stays reachable to anyone who resolves the printer, so
// at the end its port statistics are read: the packets it took beyond those
// handed on here came from outside this run.
class PrinterGate : public virtual POA_standardInterfaces::realShort {
 public:
  // A printer's port, as its statistics name it.
  struct Printer {
    standardInterfaces::realShort_ptr port;  // nil: no printer of ours; lines are written here
    CF::Resource_ptr resource;               // the component, for its port statistics
    std::string port_name;
  };
  // Sees every packet that reaches the gate, wanted or not, before it goes on
  // (chainrun --zmq-pub); it must not wait.
  using Observer = std::function<void(std::span<const std::int16_t> samples)>;

  explicit PrinterGate(SampleOutput& output, const Printer& printer = {}, Observer observer = {});
  // The POA has waited for the calls in progress before we get here, in code
  // that ThreadSanitizer does not see; the lock shows it the order too.
  ~PrinterGate() override { std::lock_guard<std::mutex> lock(mutex_); }

  void pushPacket(const PortTypes::ShortSequence& packet) override;

  // Admits no more packets, waits for those on their way, then until the
  // printer has printed them: its port gives a place back only once a packet
  // is printed, so once its statistics show every packet handed on received
  // and its queue empty, all of them are printed. False if that took longer
  // than limit or the printer could not be asked.
  bool finish(std::chrono::milliseconds limit);

  // From now on every packet is dropped: the sender was replaced, and one cut
  // off (not dead) must not add its packets once it is heard again.
  void refuse_further();

  // The packets handed on to the printer, and those its port had received
  // when finish last read its statistics. A port fed through several gates
  // received packets from outside when it received more than they handed on.
  std::uint64_t handed_on() const;
  std::uint64_t received() const;
  // Reads the printer's statistics once more (just before it is released, so
  // that packets pushed after finish are seen too); false if it cannot be asked.
  bool recount();

 private:
  void print_here(const PortTypes::ShortSequence& packet);
  bool wait_until_printed(std::chrono::steady_clock::time_point deadline);

  SampleOutput& output_;
  const Observer observer_;
  standardInterfaces::realShort_var printer_;
  CF::Resource_var printer_resource_;
  const std::string port_name_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  unsigned on_their_way_ = 0;  // admitted packets still being handed on
  bool refusing_ = false;
  std::uint64_t handed_on_ = 0;
  std::uint64_t received_ = 0;  // by the printer's port, as its statistics said last
};

}  // namespace chainrun
