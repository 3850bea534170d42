#include "chainrun/printer_gate.h"

#include <omniORB4/omniORB.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/port_statistics.h"
#include "waveform/facts.h"
#include "waveform/sample_line.h"

namespace chainrun {

namespace {

// How often the printer's statistics are read while its last packets are printed.
constexpr auto kPrintedLook = std::chrono::milliseconds(2);

struct PortReading {
  std::uint64_t received = 0;
  unsigned queued = 0;
};

// The packets port_name has received and holds, from the component's port statistics.
PortReading read_port(CF::Resource_ptr resource, const std::string& port_name) {
  CF::Properties asked(1);
  asked.length(1);
  const std::string id = sca::port_statistics::kStructPrefix + port_name;
  asked[0].id = id.c_str();
  resource->query(asked);
  const CF::Properties* members = nullptr;
  if (asked.length() != 1 || !(asked[0].value >>= members))
    throw std::runtime_error("the printer does not report " + id);
  const auto received =
      sca::port_statistics::member<CORBA::ULongLong>(*members, sca::port_statistics::kPackets);
  const auto queued =
      sca::port_statistics::member<CORBA::ULong>(*members, sca::port_statistics::kQueueDepth);
  if (!received || !queued)
    throw std::runtime_error("the printer's " + id + " lacks its packet count or queue depth");
  return {*received, *queued};
}

}  // namespace

PrinterGate::PrinterGate(SampleOutput& output, const Printer& printer, Observer observer)
    : output_(output),
      observer_(std::move(observer)),
      printer_(standardInterfaces::realShort::_duplicate(printer.port)),
      printer_resource_(CF::Resource::_duplicate(printer.resource)),
      port_name_(printer.port_name) {
  // A printer may take its time (its destination does): packets are handed on
  // without a time limit, as they would be were the shaper connected to it.
  if (!CORBA::is_nil(printer_)) omniORB::setClientCallTimeout(printer_, 0);
}

void PrinterGate::pushPacket(const PortTypes::ShortSequence& packet) {
  const std::span<const std::int16_t> samples(packet.get_buffer(), packet.length());
  if (observer_) observer_(samples);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusing_ || !output_.admit(samples)) return;  // beyond the wanted frames
    ++on_their_way_;
    ++handed_on_;
  }
  struct Arrived {
    PrinterGate& gate;
    ~Arrived() {
      std::lock_guard<std::mutex> lock(gate.mutex_);
      if (--gate.on_their_way_ == 0) gate.idle_.notify_all();
    }
  } arrived{*this};
  output_.record(samples);  // before the printer: finish waits for it too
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
  // Each look is one query under the launcher's usual call limit.
  return wait_until_printed(deadline);
}

bool PrinterGate::wait_until_printed(std::chrono::steady_clock::time_point deadline) {
  try {
    for (;;) {
      const PortReading port = read_port(printer_resource_, port_name_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ = port.received;
        if (port.queued == 0 && received_ >= handed_on_) return true;
      }
      if (std::chrono::steady_clock::now() + kPrintedLook >= deadline) return false;
      std::this_thread::sleep_for(kPrintedLook);
    }
  } catch (const CORBA::Exception&) {
  } catch (const std::runtime_error&) {
  }
  return false;  // the printer is gone or stuck; the caller reports what ended
}

bool PrinterGate::recount() {
  if (CORBA::is_nil(printer_resource_)) return false;
  try {
    const PortReading port = read_port(printer_resource_, port_name_);
    std::lock_guard<std::mutex> lock(mutex_);
    received_ = std::max(received_, port.received);
    return true;
  } catch (const CORBA::Exception&) {
  } catch (const std::runtime_error&) {
  }
  return false;
}

void PrinterGate::refuse_further() {
  std::lock_guard<std::mutex> lock(mutex_);
  refusing_ = true;
}

std::uint64_t PrinterGate::handed_on() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handed_on_;
}

std::uint64_t PrinterGate::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace chainrun
