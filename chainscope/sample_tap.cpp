/*
 * Connects the scope to a component's output port and feeds what arrives into the packet store.
 * TapConnection activates the servant, asks the component for the port and connects under an id it
 * keeps, because disconnecting needs the same id. Construction either succeeds or throws a
 * std::runtime_error for the failures it catches.
 */
#include "chainscope/sample_tap.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "framework/corba_error.h"
#include "framework/narrow.h"
#include "framework/orb.h"

namespace chainscope {

void SampleTap::pushPacket(const PortTypes::ShortSequence& packet) {
  // The span only borrows the sequence's buffer, which is enough because add copies the samples
  // before it returns.
  store_->add(std::span<const std::int16_t>(packet.get_buffer(), packet.length()));
}

namespace {

std::string new_connection_id() {
  // The process id separates scopes running on one machine, the counter the connections within one
  // process.
  static std::atomic<unsigned> count{0};
  return "chainscope-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

}  // namespace

TapConnection::TapConnection(std::shared_ptr<PacketStore> store, CF::Resource_ptr component,
                             const std::string& component_name, const std::string& port)
    : tap_(new SampleTap(std::move(store))), id_(new_connection_id()) {
  const std::string where = component_name + "." + port;
  try {
    CORBA::Object_var reference = tap_.reference();
    CORBA::Object_var port_object = component->getPort(port.c_str());
    port_ = sca::narrow<CF::Port>(port_object, where);
    port_->connectPort(reference, id_.c_str());
  } catch (const CF::Port::InvalidPort& error) {
    throw std::runtime_error("cannot tap " + where + ": " + error.msg.in());
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error("cannot tap " + where + ": " + sca::describe(error));
  } catch (const sca::WrongInterface&) {
    throw std::runtime_error(where + " is not a sample output port (getPort gives no CF::Port)");
  }
}

TapConnection::~TapConnection() {
  try {
    // A destructor must not let an exception out, so CORBA failures end here.
    port_->disconnectPort(id_.c_str());
  } catch (const CORBA::Exception&) {
    // The component is gone or has dropped the connection already.
  }
}  // the tap is deactivated, and the calls on it waited for, after this

}  // namespace chainscope
