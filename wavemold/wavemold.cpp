#include "wavemold/wavemold.h"

#include <array>
#include <span>
#include <string>

#include "framework/corba_error.h"
#include "framework/orb.h"
#include "framework/port_statistics.h"
#include "host/port_lookup.h"
#include "host/trace.h"
#include "support/line_output.h"
#include "wavemold/properties.h"
#include "wavemold/shaping.h"

namespace {

constexpr unsigned kInputPackets = 5;

void report(const std::string& what) {
  support::write_error_line(std::string(wavemold_i::kName) + ": " + what);
}

}  // namespace

wavemold_i::wavemold_i(const char* uuid, host::RunningCondition* condition)
    : Resource_impl(uuid), component_running(condition), processing_thread(nullptr) {
  properties_.bind(wavemold::kProperties[0], simple_0_value);
  properties_.bind(wavemold::kProperties[1], simple_1_value);
  properties_.bind(wavemold::kProperties[2], simple_2_value);
  properties_.bind(wavemold::kProperties[3], simple_3_value);
  dataIn_0 = new standardInterfaces_i::realChar_p("dataIn", kInputPackets);
  dataOut_0 = new standardInterfaces_i::realShort_u("samplesOut");
  sca::port_statistics::publish(properties_, dataIn_0, dataOut_0);
  processing_thread = new omni_thread(Run, this, omni_thread::PRIORITY_NORMAL);
  processing_thread->start();
}

// Never runs: the process entry keeps its reference to the servant until the
// process ends, because the processing thread is never stopped and works in
// dataIn_0->getData for all of that time. So the ports are left to the process's end
// rather than deleted from under that thread.
wavemold_i::~wavemold_i() = default;

void wavemold_i::Run(void* data) { static_cast<wavemold_i*>(data)->ProcessData(); }

void wavemold_i::initialize() { host::trace(kName, "initialize() invoked"); }

void wavemold_i::releaseObject() {
  host::trace(kName, "releaseObject() invoked");
  component_running->release();
}

void wavemold_i::start() { host::trace(kName, "start() invoked"); }

void wavemold_i::stop() { host::trace(kName, "stop() invoked"); }

CORBA::Object_ptr wavemold_i::getPort(const char* portName) {
  host::trace(kName, "getPort() invoked with ", portName);
  return host::find_port(portName, dataIn_0, dataOut_0);
}

void wavemold_i::configure(const CF::Properties& props) {
  host::trace(kName, "configure() invoked");
  properties_.configure(props);
}

bool wavemold_i::shape_packet(const PortTypes::CharSequence& I_in_0,
                              sca::ShortPacketBuffer& I_out_0) {
  // The values of the last configure that completed before the packet was
  // taken, all four from that one.
  const auto [max, min, sign, interpol_fac] = properties_.read_together([this] {
    return std::array{sca::snapshot(simple_0_value), sca::snapshot(simple_1_value),
                      sca::snapshot(simple_2_value), sca::snapshot(simple_3_value)};
  });

  const std::uint64_t samples = wavemold::shaped_length(I_in_0.length(), interpol_fac);
  if (samples * sizeof(CORBA::Short) > scaSupport::kMaxPacketBytes) {
    report("a packet of " + std::to_string(I_in_0.length()) + " symbols at interpol_fac " +
           std::to_string(interpol_fac) + " gives " + std::to_string(samples) +
           " samples, more than one message can carry; packet not sent");
    return false;
  }
  I_out_0.resize(samples);
  wavemold::shape_symbols(std::span(I_in_0.get_buffer(), I_in_0.length()), max, min, sign,
                          interpol_fac, std::span(I_out_0.data(), samples));
  return true;
}

void wavemold_i::ProcessData() {
  host::trace(kName, "ProcessData() invoked");

  // 1. Wait for a bit packet.
  // 2. Shape it with the properties current now.
  // 3. Give the input back, so the port can take the next packet while we send.
  // 4. Send the samples.
  sca::ShortPacketBuffer I_out_0;
  PortTypes::CharSequence* I_in_0 = nullptr;
  for (;;) {
    dataIn_0->getData(I_in_0);
    bool given_back = false;
    try {
      const bool shaped = shape_packet(*I_in_0, I_out_0);
      dataIn_0->bufferEmptied();
      given_back = true;
      if (shaped) dataOut_0->pushPacket(I_out_0.packet());
    } catch (const CORBA::Exception& error) {
      report("packet dropped: " + sca::describe(error));
    } catch (const std::exception& error) {
      report(std::string("packet dropped: ") + error.what());
    }
    if (!given_back) dataIn_0->bufferEmptied();
  }
}
