#include "bitfeed/bitfeed.h"

#include <array>
#include <string>

#include "bitfeed/frame.h"
#include "bitfeed/properties.h"
#include "framework/corba_error.h"
#include "framework/port_statistics.h"
#include "host/configure_listing.h"
#include "host/port_lookup.h"
#include "host/trace.h"
#include "support/line_output.h"

namespace {

omni_thread* launch_producer(void (*run)(void*), void* servant) {
  auto* thread = new omni_thread(run, servant, omni_thread::PRIORITY_NORMAL);
  thread->start();
  return thread;
}

}  // namespace

bitfeed_i::bitfeed_i(const char* uuid, host::RunningCondition* condition)
    : Resource_impl(uuid), component_running(condition), processing_thread(nullptr) {
  properties_.bind(bitfeed::kProperties[0], simple_0_value);
  properties_.bind(bitfeed::kProperties[1], simple_1_value);
  dataOut_0 = new standardInterfaces_i::realChar_u("dataOut");
  sca::port_statistics::publish(properties_, dataOut_0);
  // The thread of construction: no start has made it a producer, so its first
  // claim finds no run and it ends at once.
  processing_thread = launch_producer(Run, this);
}

// Never runs: the process entry keeps its reference to the servant until the
// process ends, because the processing thread is never stopped and works in
// dataOut_0->pushPacket for all of that time. So the ports are left to the process's end
// rather than deleted from under that thread.
bitfeed_i::~bitfeed_i() = default;

void bitfeed_i::Run(void* data) { static_cast<bitfeed_i*>(data)->ProcessData(); }

void bitfeed_i::initialize() { host::trace(kName, "initialize() invoked"); }

void bitfeed_i::releaseObject() {
  host::trace(kName, "releaseObject() invoked");
  component_running->release();
}

void bitfeed_i::start() {
  host::trace(kName, "start() invoked");
  try {
    run_control_.start([this] { return processing_thread = launch_producer(Run, this); });
  } catch (...) {
    throw CF::Resource::StartError(CF::CF_EAGAIN, "cannot create the producing thread");
  }
}

void bitfeed_i::stop() {
  host::trace(kName, "stop() invoked");
  run_control_.stop();
}

CORBA::Object_ptr bitfeed_i::getPort(const char* portName) {
  host::trace(kName, "getPort() invoked with ", portName);
  return host::find_port(portName, dataOut_0);
}

void bitfeed_i::configure(const CF::Properties& props) {
  host::trace(kName, "configure() invoked");
  host::list_properties(props);
  properties_.configure(props);
}

bool bitfeed_i::send_next(sca::CharPacketBuffer& I_out_0, bitfeed::RunControl::ProducerId self) {
  // Both values from the last configure that completed.
  const auto [delay, type_of_output] = properties_.read_together([this] {
    return std::array{sca::snapshot(simple_0_value), sca::snapshot(simple_1_value)};
  });
  if (type_of_output == bitfeed::kZeroPacketsSelected) {
    I_out_0.resize(bitfeed::kZeroPacketLength);
    bitfeed::fill_zero_packet(I_out_0.data());
    dataOut_0->pushPacket(I_out_0.packet());
    return run_control_.should_continue(self);
  }
  I_out_0.resize(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(I_out_0.data());
  dataOut_0->pushPacket(I_out_0.packet());
  return run_control_.pause(self, std::chrono::milliseconds(delay));
}

void bitfeed_i::ProcessData() {
  host::trace(kName, "ProcessData() invoked");
  const bitfeed::RunControl::ProducerId self = omni_thread::self();
  if (!run_control_.claim(self)) return;

  // Each pass: read the two properties, build the packet they select, send it;
  // after a bit frame, pause for `delay` ms (a stop or a newer start cuts the
  // pause short). The packet's storage is reused from pass to pass.
  bool failed = false;
  try {
    sca::CharPacketBuffer I_out_0;
    while (send_next(I_out_0, self)) {
    }
  } catch (const CORBA::Exception& error) {
    failed = true;
    support::write_error_line(std::string(kName) + ": production stopped: " + sca::describe(error));
  } catch (const std::exception& error) {
    failed = true;
    support::write_error_line(std::string(kName) + ": production stopped: " + error.what());
  }
  run_control_.release(self, failed);
}
