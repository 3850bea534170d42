#include "symdump/symdump.h"

#include <span>

#include "framework/port_statistics.h"
#include "host/configure_listing.h"
#include "host/port_lookup.h"
#include "host/trace.h"
#include "support/line_output.h"
#include "support/thread_descriptors.h"
#include "symdump/print_samples.h"

symdump_i::symdump_i(const char* uuid, host::RunningCondition* condition)
    : Resource_impl(uuid), component_running(condition), processing_thread(nullptr) {
  dataIn_0 = new standardInterfaces_i::realShort_p("in");
  sca::port_statistics::publish(properties_, dataIn_0);
  processing_thread = new omni_thread(Run, this, omni_thread::PRIORITY_NORMAL);
  processing_thread->start();
}

// Never runs: the process entry keeps its reference to the servant until the
// process ends, because the processing thread is never stopped and works in
// dataIn_0->getData for all of that time. So the ports are left to the process's end
// rather than deleted from under that thread.
symdump_i::~symdump_i() = default;

void symdump_i::Run(void* data) { static_cast<symdump_i*>(data)->ProcessData(); }

void symdump_i::initialize() { host::trace(kName, "initialize() invoked"); }

void symdump_i::releaseObject() {
  host::trace(kName, "releaseObject() invoked");
  component_running->release();
}

void symdump_i::start() { host::trace(kName, "start() invoked"); }

void symdump_i::stop() { host::trace(kName, "stop() invoked"); }

CORBA::Object_ptr symdump_i::getPort(const char* portName) {
  host::trace(kName, "getPort() invoked with ", portName);
  return host::find_port(portName, dataIn_0);
}

void symdump_i::configure(const CF::Properties& props) {
  host::trace(kName, "configure() invoked");
  host::list_properties(props);
  properties_.configure(props);  // only the port's read-only statistics are known: refused
}

void symdump_i::ProcessData() {
  // This thread only writes standard output, a line per call: a table of its
  // own makes each of those writes as cheap as in a program without threads.
  support::keep_only_standard_descriptors();
  host::trace(kName, "ProcessData() invoked");
  PortTypes::ShortSequence* I_in_0 = nullptr;
  for (;;) {
    dataIn_0->getData(I_in_0);
    const auto lost = symdump::print_samples(1, std::span(I_in_0->get_buffer(), I_in_0->length()));
    support::count_lost_output(lost.count, lost.error);
    dataIn_0->bufferEmptied();
  }
}
