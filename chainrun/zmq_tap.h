#pragma once

#include <functional>
#include <string>

#include "chainrun/printer_gate.h"
#include "profiles/domain_profiles.h"
#include "zmqlink/sample_publisher.h"

namespace chainrun {

// The connection whose packets --zmq-pub publishes: the first one into a
// printer (the shaper's sample output, in the shipped waveform); throws
// std::invalid_argument when nothing feeds a printer.
const profiles::Connection& zmq_tapped_connection(const profiles::Assembly& assembly);

// --zmq-pub ENDPOINT: every sample packet of that connection, published as it
// passes the launcher's gate into the printer, one ZeroMQ message per packet
// of little-endian int16 samples (GNU Radio's zeromq sub_source, item size
// 2). The gate already carries every packet, so the tap adds no CORBA call to
// the chain: only a send to ZeroMQ that never waits, so a subscriber that is
// slow, stopped or absent never holds the chain back; what it could not take
// is dropped and counted.
class ZmqTap {
 public:
  // Binds the endpoint at once, before anything is launched; throws
  // std::invalid_argument or std::runtime_error with one line saying why.
  ZmqTap(const std::string& endpoint, int high_water_mark);
  ZmqTap(const ZmqTap&) = delete;
  ZmqTap& operator=(const ZmqTap&) = delete;

  // What the gate calls with every packet.
  PrinterGate::Observer observer();

  // Waits until count subscribers listen, or stopping() says so (then
  // Interrupted). Says once on standard error what it waits for.
  void wait_for_subscribers(int count, const std::function<bool()>& stopping);

  // "chainrun: --zmq-pub ENDPOINT: N packets published, M dropped (a subscriber
  // did not keep up)".
  std::string summary() const;

 private:
  zmqlink::SamplePublisher publisher_;
};

}  // namespace chainrun
