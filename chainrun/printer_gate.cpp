#include "chainrun/printer_gate.h"

#include <omniORB4/omniORB.h>

#include <charconv>
#include <iterator>
#include <string>

#include "waveform/facts.h"
#include "waveform/sample_line.h"

namespace chainrun {

PrinterGate::PrinterGate(SampleOutput& output, standardInterfaces::realShort_ptr printer)
    : output_(output), printer_(standardInterfaces::realShort::_duplicate(printer)) {
  // A printer may take its time (its destination does): packets are handed on
  // without a time limit, as they would be were the shaper connected to it.
  if (!CORBA::is_nil(printer_)) omniORB::setClientCallTimeout(printer_, 0);
}

void PrinterGate::pushPacket(const PortTypes::ShortSequence& packet) {
  const std::span<const std::int16_t> samples(packet.get_buffer(), packet.length());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!output_.admit(samples)) return;  // beyond the wanted frames
    ++on_their_way_;
  }
  struct Arrived {
    PrinterGate& gate;
    ~Arrived() {
      std::lock_guard<std::mutex> lock(gate.mutex_);
      if (--gate.on_their_way_ == 0) gate.idle_.notify_all();
    }
  } arrived{*this};
  if (CORBA::is_nil(printer_))
    print_here(packet);
  else
    printer_->pushPacket(packet);  // a failure goes back to the sender, which reports it
}

void PrinterGate::print_here(const PortTypes::ShortSequence& packet) {
  const CORBA::ULong count = packet.length();
  std::string lines;
  for (CORBA::ULong i = 0; i < count; ++i) {
    char number[24];
    lines += waveform::kSampleLinePrefix;
    lines.append(number, std::to_chars(number, std::end(number), i).ptr);
    lines += waveform::kSampleLineSeparator;
    lines.append(number, std::to_chars(number, std::end(number), packet[i]).ptr);
    lines += '\n';
  }
  output_.write(lines, count);
}

bool PrinterGate::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  output_.stop_admitting();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!idle_.wait_until(lock, deadline, [&] { return on_their_way_ == 0; })) return false;
  }
  if (CORBA::is_nil(printer_)) return true;  // printed here, so already written
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  omniORB::setClientCallTimeout(printer_, static_cast<CORBA::ULong>(left.count()));
  bool printed = true;
  try {
    const PortTypes::ShortSequence empty;
    for (unsigned i = 0; i < waveform::kPrinterQueuePackets; ++i) printer_->pushPacket(empty);
  } catch (const CORBA::Exception&) {
    printed = false;  // the printer is gone or stuck; the caller reports what ended
  }
  omniORB::setClientCallTimeout(printer_, 0);
  return printed;
}

}  // namespace chainrun
