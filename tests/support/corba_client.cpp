/*
 * Gives the test process its CORBA client side: one ORB, name lookups, typed references, and the
 * property lists and packets that tests send. Lookups run from wait_for_resource() through
 * resolve_name() and naming_context() to test_orb(), so the first lookup creates the ORB if
 * nothing has yet. ActiveServant reads the static root_poa directly and does not call test_orb()
 * itself, so the ORB must exist before activate() is called.
 */
#include "tests/support/corba_client.h"

#include <thread>

#include "framework/narrow.h"
#include "framework/orb.h"
#include "framework/servant_ownership.h"

namespace testing_support {

CORBA::ORB_ptr test_orb() {
  // The static initialiser runs once even if several threads arrive together. The pointer is never
  // deleted, so no ORB destructor runs during exit.
  static scaSupport::ORB* orb = new scaSupport::ORB;  // lives until exit
  (void)orb;
  // Returned without _duplicate: callers borrow the reference and must not release it or hand it
  // to an ORB_var.
  return scaSupport::ORB::orb;
}

// Members of a derived class are already destroyed when this runs, so a servant whose calls use
// such members must call deactivate() in its own destructor, as RecordingSink does. The call here
// then finds no id and returns.
ActiveServant::~ActiveServant() { deactivate(); }

CORBA::Object_ptr ActiveServant::activate() {
  // The id is kept because both the reference and the later deactivation are made from it.
  id_ = scaSupport::ORB::root_poa->activate_object(this);
  return scaSupport::ORB::root_poa->id_to_reference(id_.in());
}

void ActiveServant::deactivate() {
  // A null id means not active, which makes repeated calls harmless.
  if (id_.operator->() == nullptr) return;
  sca::deactivate_and_wait(this, id_.in(), 30s);
  // The cast selects the _var's pointer assignment, which frees the old id and leaves null for the
  // check above.
  id_ = static_cast<PortableServer::ObjectId*>(nullptr);
}

CosNaming::NamingContext_ptr naming_context(const std::string& corbaloc) {
  CORBA::Object_var object = test_orb()->string_to_object(corbaloc.c_str());
  return sca::narrow<CosNaming::NamingContext>(object, "the naming service at " + corbaloc);
}

CORBA::Object_ptr resolve_name(const std::string& corbaloc, const std::string& name) {
  CosNaming::NamingContext_var context = naming_context(corbaloc);
  // Only NotFound becomes nil. Other failures, such as an unreachable service, propagate and also
  // end the polling in wait_for_resource() at once.
  try {
    return context->resolve(scaSupport::one_part_name(name.c_str()));
  } catch (const CosNaming::NamingContext::NotFound&) {
    return CORBA::Object::_nil();
  }
}

CF::Resource_ptr wait_for_resource(const std::string& corbaloc, const std::string& name,
                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The deadline is tested after a lookup, so even a zero limit tries once. With 50 ms and quick
  // lookups, tries fall at about 0, 20, 40 and 60 ms, and the last one returns nil.
  for (;;) {
    CORBA::Object_var object = resolve_name(corbaloc, name);
    if (!CORBA::is_nil(object))
      return sca::narrow<CF::Resource>(object, "the object bound as " + name);
    if (std::chrono::steady_clock::now() >= deadline) return CF::Resource::_nil();
    std::this_thread::sleep_for(20ms);
  }
}

CF::DataType short_property(const char* id, CORBA::Short value) {
  CF::DataType element;
  // The member takes ownership of a char* assigned to it, hence the copy.
  element.id = CORBA::string_dup(id);
  element.value <<= value;
  return element;
}

CF::DataType long_property(const char* id, CORBA::Long value) {
  CF::DataType element;
  element.id = CORBA::string_dup(id);
  element.value <<= value;
  return element;
}

CF::Properties properties(std::initializer_list<CF::DataType> elements) {
  CF::Properties list;
  // A CORBA sequence does not grow on indexing, so the length has to be set before elements are
  // written.
  list.length(static_cast<CORBA::ULong>(elements.size()));
  CORBA::ULong i = 0;
  for (const auto& element : elements) list[i++] = element;
  return list;
}

CORBA::Short short_value(const CF::Properties& props, const char* id) {
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    CORBA::Short value = 0;
    // Extraction succeeds only for the type that was inserted: an element with the right id but a
    // Long value is passed over, and the search ends in the exception.
    if (std::string(props[i].id.in()) == id && (props[i].value >>= value)) return value;
  }
  throw std::runtime_error(std::string("no short property ") + id);
}

void connect(CF::Resource_ptr resource, const char* uses_port, CORBA::Object_ptr target,
             const char* connection_id) {
  CORBA::Object_var port_object = resource->getPort(uses_port);
  CF::Port_var port = sca::narrow<CF::Port>(port_object, std::string("port ") + uses_port);
  port->connectPort(target, connection_id);
}

PortTypes::CharSequence char_packet(const std::vector<std::uint8_t>& bits) {
  PortTypes::CharSequence packet;
  packet.length(static_cast<CORBA::ULong>(bits.size()));
  for (CORBA::ULong i = 0; i < bits.size(); ++i) packet[i] = bits[i];
  return packet;
}

PortTypes::ShortSequence short_packet(const std::vector<std::int16_t>& samples) {
  PortTypes::ShortSequence packet;
  packet.length(static_cast<CORBA::ULong>(samples.size()));
  for (CORBA::ULong i = 0; i < samples.size(); ++i) packet[i] = samples[i];
  return packet;
}

}  // namespace testing_support
