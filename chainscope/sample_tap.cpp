#include "chainscope/sample_tap.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "framework/corba_error.h"
#include "framework/orb.h"

namespace chainscope {

void SampleTap::pushPacket(const PortTypes::ShortSequence& packet) {
  store_->add(std::span<const std::int16_t>(packet.get_buffer(), packet.length()));
}

namespace {

std::string new_connection_id() {
  static std::atomic<unsigned> count{0};
  return "chainscope-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

}  // namespace

TapConnection::TapConnection(std::shared_ptr<PacketStore> store, CF::Resource_ptr component,
                             const std::string& component_name, const std::string& port)
    : id_(new_connection_id()) {
  const std::string where = component_name + "." + port;
  auto* tap = new SampleTap(std::move(store));
  object_id_ = scaSupport::ORB::root_poa->activate_object(tap);
  tap->_remove_ref();  // the POA owns it from here on
  try {
    CORBA::Object_var reference = scaSupport::ORB::root_poa->id_to_reference(object_id_.in());
    CORBA::Object_var port_object = component->getPort(port.c_str());
    port_ = CF::Port::_narrow(port_object);
    if (CORBA::is_nil(port_)) throw std::runtime_error(where + " is not a uses port (CF::Port)");
    port_->connectPort(reference, id_.c_str());
  } catch (const CF::Port::InvalidPort& error) {
    scaSupport::ORB::root_poa->deactivate_object(object_id_.in());
    throw std::runtime_error("cannot tap " + where + ": " + error.msg.in());
  } catch (const CORBA::Exception& error) {
    scaSupport::ORB::root_poa->deactivate_object(object_id_.in());
    throw std::runtime_error("cannot tap " + where + ": " + sca::describe(error));
  } catch (...) {
    scaSupport::ORB::root_poa->deactivate_object(object_id_.in());
    throw;
  }
}

TapConnection::~TapConnection() {
  try {
    port_->disconnectPort(id_.c_str());
  } catch (const CORBA::Exception&) {
    // The component is gone or has dropped the connection already.
  }
  try {
    scaSupport::ORB::root_poa->deactivate_object(object_id_.in());
  } catch (const CORBA::Exception&) {
  }
}

}  // namespace chainscope
