#include "bitfeed.h"

#include <string>

#include "configure_listing.h"
#include "corba_error.h"
#include "frame.h"
#include "line_output.h"
#include "port_lookup.h"
#include "properties.h"
#include "trace.h"

bitfeed_i::bitfeed_i(const char* uuid, host::RunningCondition* condition)
    : Resource_impl(uuid),
      thread_started(false),
      production_changed(&processing_mutex),
      producer_active(false),
      component_running(condition),
      processing_thread(nullptr) {
  properties_.bind(bitfeed::kProperties[0], simple_0_value);
  properties_.bind(bitfeed::kProperties[1], simple_1_value);
  dataOut_0 = new standardInterfaces_i::realChar_u("dataOut");
  // This thread finds the run flag clear and ends at once.
  omni_mutex_lock lock(processing_mutex);
  processing_thread = new omni_thread(Run, this, omni_thread::PRIORITY_NORMAL);
  processing_thread->start();
}

bitfeed_i::~bitfeed_i() { delete dataOut_0; }

void bitfeed_i::Run(void* data) { static_cast<bitfeed_i*>(data)->ProcessData(); }

void bitfeed_i::initialize() { host::trace(kName, "initialize() invoked"); }

void bitfeed_i::releaseObject() {
  host::trace(kName, "releaseObject() invoked");
  component_running->release();
}

void bitfeed_i::start() {
  host::trace(kName, "start() invoked");
  omni_mutex_lock lock(processing_mutex);
  if (thread_started) return;
  thread_started = true;
  try {
    processing_thread = new omni_thread(Run, this, omni_thread::PRIORITY_NORMAL);
    processing_thread->start();
  } catch (...) {
    thread_started = false;
    throw CF::Resource::StartError(CF::CF_EAGAIN, "cannot create the producing thread");
  }
  production_changed.broadcast();  // an older thread still pausing ends now
}

void bitfeed_i::stop() {
  host::trace(kName, "stop() invoked");
  omni_mutex_lock lock(processing_mutex);
  thread_started = false;
  production_changed.broadcast();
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

bool bitfeed_i::is_latest_and_running() const {
  return thread_started && omni_thread::self() == processing_thread;
}

bool bitfeed_i::continue_processing() {
  omni_mutex_lock lock(processing_mutex);
  return is_latest_and_running();
}

bool bitfeed_i::claim_production() {
  omni_mutex_lock lock(processing_mutex);
  while (producer_active && is_latest_and_running()) production_changed.wait();
  if (!is_latest_and_running()) return false;
  producer_active = true;
  return true;
}

void bitfeed_i::end_production(bool failed) {
  omni_mutex_lock lock(processing_mutex);
  // A failed stream clears the flag, so the next start begins a new one.
  if (failed && omni_thread::self() == processing_thread) thread_started = false;
  producer_active = false;
  production_changed.broadcast();
}

bool bitfeed_i::pause(CORBA::Short delay_ms) {
  omni_mutex_lock lock(processing_mutex);
  if (delay_ms > 0) {
    unsigned long seconds = 0, nanoseconds = 0;
    omni_thread::get_time(&seconds, &nanoseconds, delay_ms / 1000, (delay_ms % 1000) * 1000000UL);
    while (is_latest_and_running()) {
      if (production_changed.timedwait(seconds, nanoseconds) == 0) break;  // the pause is over
    }
  }
  return is_latest_and_running();
}

void bitfeed_i::ProcessData() {
  host::trace(kName, "ProcessData() invoked");
  if (!claim_production()) return;

  // Each pass: read the two properties, build the packet they select, send it;
  // after a bit frame, pause for `delay` ms (a stop or a newer start cuts the
  // pause short). The packet's storage is reused from pass to pass.
  bool failed = false;
  try {
    sca::CharPacketBuffer I_out_0;
    do {
      const CORBA::Short delay = sca::snapshot(simple_0_value);
      const CORBA::Short type_of_output = sca::snapshot(simple_1_value);
      if (type_of_output == bitfeed::kZeroPacketsSelected) {
        I_out_0.resize(bitfeed::kZeroPacketLength);
        bitfeed::fill_zero_packet(I_out_0.data());
        dataOut_0->pushPacket(I_out_0.packet());
        if (!continue_processing()) break;
      } else {
        I_out_0.resize(bitfeed::kFrameLength);
        bitfeed::fill_bit_frame(I_out_0.data());
        dataOut_0->pushPacket(I_out_0.packet());
        if (!pause(delay)) break;
      }
    } while (true);
  } catch (const CORBA::Exception& error) {
    failed = true;
    sca::write_error_line(std::string(kName) + ": production stopped: " + sca::describe(error));
  } catch (const std::exception& error) {
    failed = true;
    sca::write_error_line(std::string(kName) + ": production stopped: " + error.what());
  }
  end_production(failed);
}
