/*
 * Receives byte messages on a thread that start creates and stop joins, cuts them into bit packets
 * and pushes each on dataOut_0. The control calls and that thread share receiving_, which ends the
 * loop, and simple_0_value, which the loop reads again after each message. The endpoint is copied
 * out under its own mutex when a subscription is made, so configure can store another while one is
 * running.
 */
#include "zmqbits/zmqbits.h"

#include <stdexcept>
#include <vector>

#include "framework/corba_error.h"
#include "framework/packet_buffer.h"
#include "framework/port_statistics.h"
#include "host/port_lookup.h"
#include "host/trace.h"
#include "support/line_output.h"
#include "zmqbits/bit_packets.h"
#include "zmqbits/properties.h"
#include "zmqlink/byte_subscriber.h"
#include "zmqlink/endpoint.h"

namespace {

using namespace std::chrono_literals;

// How often the receiving loop looks whether it is to stop.
constexpr auto kStopLook = 50ms;

// How the property table's refusals begin; one refusal of both sides reads the same.
constexpr std::string_view kRefused = "refused: ";

// A CORBA sequence has no append of its own: its length is raised by one, then the element is
// copied into the new last place.
void append(CF::Properties& list, const CF::DataType& element) {
  const CORBA::ULong at = list.length();
  list.length(at + 1);
  list[at] = element;
}

}  // namespace

struct zmqbits_i::Subscription {
  std::unique_ptr<zmqlink::ByteSubscriber> subscriber;
};

zmqbits_i::zmqbits_i(const char* uuid, host::RunningCondition* condition)
    : Resource_impl(uuid), component_running(condition), endpoint_(zmqbits::kDefaultEndpoint) {
  properties_.bind(zmqbits::kPacketBits, simple_0_value);
  // Reported by query; configure takes it apart from the table (a string).
  properties_.bind_readonly(zmqbits::kEndpointId,
                            [this](CORBA::Any& value) { value <<= endpoint().c_str(); });
  dataOut_0 = new standardInterfaces_i::realChar_u("dataOut");
  sca::port_statistics::publish(properties_, dataOut_0);
}

// Never runs: the servant lives until the process ends (see the process entry).
zmqbits_i::~zmqbits_i() = default;

void zmqbits_i::initialize() { host::trace(kName, "initialize() invoked"); }

void zmqbits_i::releaseObject() {
  host::trace(kName, "releaseObject() invoked");
  // The thread is joined before the release, so no packet is still being pushed when the running
  // condition is released.
  stop_receiving();
  component_running->release();
}

void zmqbits_i::start() {
  host::trace(kName, "start() invoked");
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (receiving_) return;
  if (processing_thread.joinable()) processing_thread.join();
  // The thread's lambda keeps a copy of this pointer, so the socket outlives start and closes once
  // the loop is done with it. Connecting here rather than in the thread lets a refused endpoint
  // reach the caller as StartError.
  auto subscription = std::make_shared<Subscription>();
  try {
    subscription->subscriber = std::make_unique<zmqlink::ByteSubscriber>(endpoint());
  } catch (const std::exception& error) {
    throw CF::Resource::StartError(CF::CF_EINVAL, error.what());
  }
  // Set before the thread exists: the loop tests the flag first and would end at once if it still
  // read false.
  receiving_ = true;
  try {
    processing_thread = std::thread([this, subscription] { ProcessData(*subscription); });
  } catch (const std::system_error&) {
    // Without this the next start would take the component for running and return without a
    // thread.
    receiving_ = false;
    throw CF::Resource::StartError(CF::CF_EAGAIN, "cannot create the receiving thread");
  }
}

void zmqbits_i::stop() {
  host::trace(kName, "stop() invoked");
  stop_receiving();
}

// After this no packet is sent until the next start.
void zmqbits_i::stop_receiving() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  // The flag must fall before the join, or the join would wait for a loop that has no reason to
  // end. With no message arriving, the loop sees it within about kStopLook. The lock is held
  // through the join, which cannot deadlock because ProcessData never takes control_mutex_.
  receiving_ = false;
  if (processing_thread.joinable()) processing_thread.join();
}

CORBA::Object_ptr zmqbits_i::getPort(const char* portName) {
  host::trace(kName, "getPort() invoked with ", portName);
  return host::find_port(portName, dataOut_0);
}

std::string zmqbits_i::endpoint() const {
  std::lock_guard<std::mutex> lock(endpoint_mutex_);
  return endpoint_;
}

void zmqbits_i::configure(const CF::Properties& props) {
  host::trace(kName, "configure() invoked");
  // 1. The endpoint (a string) apart, checked; every other element to the table.
  // 2. Refusals of both sides together, in the table's terms: nothing applied
  //    is InvalidConfiguration, part of it PartialConfiguration.
  CF::Properties rest, refused;
  std::string reasons, accepted_endpoint;
  bool endpoint_given = false, table_applied = false;
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    if (std::string(props[i].id.in()) != zmqbits::kEndpointId) {
      // Provisional: taken back below if the table refuses everything it was given.
      if (std::string(props[i].id.in()) == zmqbits::kPacketBits.id) table_applied = true;
      append(rest, props[i]);
      continue;
    }
    // Stays null when the value is not a string, which keeps the first problem text and leaves the
    // quoted value out of the reason.
    const char* text = nullptr;
    std::string problem = "holds no string";
    if (props[i].value >>= text)
      problem = zmqlink::endpoint_problem(text, zmqlink::EndpointUse::kConnect);
    if (problem.empty()) {
      // If the endpoint is given twice, the last accepted one wins.
      accepted_endpoint = text;
      endpoint_given = true;
    } else {
      append(refused, props[i]);
      if (!reasons.empty()) reasons += "; ";
      reasons += std::string(zmqbits::kEndpointName) + " " +
                 (text ? "\"" + std::string(text) + "\" " : "") + problem;
    }
  }
  try {
    properties_.configure(rest);
  } catch (const CF::PropertySet::InvalidConfiguration& error) {
    table_applied = false;
    for (CORBA::ULong i = 0; i < error.invalidProperties.length(); ++i)
      append(refused, error.invalidProperties[i]);
    std::string reason = error.msg.in();
    // The prefix is cut off here because the throw below puts it once in front of all the joined
    // reasons.
    if (reason.starts_with(kRefused)) reason.erase(0, kRefused.size());
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
  } catch (const CF::PropertySet::PartialConfiguration& error) {
    for (CORBA::ULong i = 0; i < error.invalidProperties.length(); ++i)
      append(refused, error.invalidProperties[i]);
  }
  // Stored only after the table has answered, and also when the table refused its own elements.
  if (endpoint_given) {
    std::lock_guard<std::mutex> lock(endpoint_mutex_);
    endpoint_ = accepted_endpoint;
  }
  if (refused.length() == 0) return;
  // A refused endpoint beside an accepted packet_bits leaves table_applied true, so the caller
  // gets PartialConfiguration with one element; the refused endpoint alone gives
  // InvalidConfiguration.
  if (!endpoint_given && !table_applied)
    throw CF::PropertySet::InvalidConfiguration((std::string(kRefused) + reasons).c_str(), refused);
  throw CF::PropertySet::PartialConfiguration(refused);
}

void zmqbits_i::ProcessData(Subscription& subscription) {
  host::trace(kName, "ProcessData() invoked");
  // Each pass: wait a little for the next message; cut it into packets of the
  // current packet_bits (a change starts the packets afresh) and send each.
  try {
    sca::CharPacketBuffer I_out_0;
    std::vector<std::uint8_t> message;
    CORBA::Short packet_bits = sca::snapshot(simple_0_value);
    zmqbits::BitPackets packets(static_cast<std::size_t>(packet_bits));
    const auto send = [&](std::span<const std::uint8_t> bits) {
      I_out_0.resize(bits.size());
      std::copy(bits.begin(), bits.end(), I_out_0.data());
      dataOut_0->pushPacket(I_out_0.packet());
    };
    while (receiving_) {
      // A timeout comes back here as false, so receiving_ is tested again even while the publisher
      // is silent.
      if (!subscription.subscriber->receive(message, kStopLook)) continue;
      // Compared after the receive, so a new value already holds for this message. Replacing
      // packets drops the bits still waiting: at 5060 a message of 6000 bytes leaves 940, and
      // these are never sent if the value changes before the next message.
      if (const CORBA::Short now = sca::snapshot(simple_0_value); now != packet_bits) {
        packet_bits = now;
        packets = zmqbits::BitPackets(static_cast<std::size_t>(packet_bits));
      }
      packets.take(message, send);
    }
  } catch (const CORBA::Exception& error) {
    support::write_error_line(std::string(kName) + ": receiving stopped: " + sca::describe(error));
  } catch (const std::exception& error) {
    support::write_error_line(std::string(kName) + ": receiving stopped: " + error.what());
  }
}
