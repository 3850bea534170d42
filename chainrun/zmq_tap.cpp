/*
 * Publishes the samples entering the printer over ZeroMQ. The constructor binds the publisher,
 * observer() hands the gate a callback that passes packets to it, and summary() reads its
 * counters. A launcher that wants no early packet missed calls wait_for_subscribers before it
 * starts the chain.
 */
#include "chainrun/zmq_tap.h"

#include <stdexcept>

#include "chainrun/deployment.h"
#include "chainrun/printer_outputs.h"
#include "support/line_output.h"

namespace chainrun {

const profiles::Connection& zmq_tapped_connection(const profiles::Assembly& assembly) {
  for (const auto& connection : assembly.connections) {
    const auto* printer = assembly.find_instance(connection.provides.instance_id);
    if (printer != nullptr && is_printer(*printer)) return connection;
  }
  throw std::invalid_argument("--zmq-pub: no connection of " + assembly.name +
                              " feeds a printer, so there are no samples to publish");
}

// The function-level try is what lets the handlers see an exception from publisher_'s own
// construction. Each rethrows the type it caught, with the option's name in front.
ZmqTap::ZmqTap(const std::string& endpoint, int high_water_mark) try
    : publisher_(endpoint, high_water_mark) {
} catch (const std::invalid_argument& error) {
  throw std::invalid_argument(std::string("--zmq-pub ") + error.what());
} catch (const std::runtime_error& error) {
  throw std::runtime_error(std::string("--zmq-pub: ") + error.what());
}

PrinterGate::Observer ZmqTap::observer() {
  // The callback holds a bare this, so the tap must outlive every use of it.
  return [this](std::span<const std::int16_t> samples) { publisher_.publish(samples); };
}

void ZmqTap::wait_for_subscribers(int count, const std::function<bool()>& stopping) {
  if (count <= 0) return;
  bool said = false;
  const bool there = publisher_.wait_for_subscribers(count, [&] {
    // The publisher calls this while it waits; said keeps the message to the first call.
    if (!said)
      support::write_error_line("chainrun: --zmq-pub " + publisher_.endpoint() + ": waiting for " +
                                std::to_string(count) +
                                (count == 1 ? " subscriber" : " subscribers") +
                                " before starting the chain");
    said = true;
    return stopping();
  });
  // False means that stopping() ended the wait before count subscribers were there.
  if (!there) throw Interrupted();
}

std::string ZmqTap::summary() const {
  std::string line = "chainrun: --zmq-pub " + publisher_.endpoint() + ": " +
                     std::to_string(publisher_.published()) + " packets published, " +
                     std::to_string(publisher_.dropped()) + " dropped";
  if (publisher_.dropped() != 0) line += " (a subscriber did not keep up)";
  return line;
}

}  // namespace chainrun
