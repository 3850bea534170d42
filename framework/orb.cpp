#include "framework/orb.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "framework/corba_error.h"

extern char** environ;

namespace scaSupport {

CORBA::ORB_ptr ORB::orb = CORBA::ORB::_nil();
PortableServer::POA_ptr ORB::root_poa = PortableServer::POA::_nil();

namespace {

// How long a bound object may take to answer when we check whether a binding
// left under our name belongs to a live process.
constexpr CORBA::ULong kLivenessTimeoutMs = 2000;

bool environment_sets_endpoint() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "ORBendPoint", 11) == 0 &&
        std::strncmp(*entry, "ORBendPointPublish", 18) != 0)
      return true;
  }
  return false;
}

bool config_file_sets_endpoint() {
  const char* path = std::getenv("OMNIORB_CONFIG");
  std::ifstream config(path != nullptr ? path : "/etc/omniORB.cfg");
  std::string line;
  while (std::getline(config, line)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line.compare(first, 8, "endPoint") == 0 && line.compare(first, 15, "endPointPublish") != 0)
      return true;
  }
  return false;
}

bool answers(CORBA::Object_ptr obj) {
  try {
    omniORB::setClientCallTimeout(obj, kLivenessTimeoutMs);
    return !obj->_non_existent();
  } catch (const CORBA::Exception&) {
    return false;
  }
}

}  // namespace

CosNaming::Name one_part_name(const char* name) {
  CosNaming::Name path;
  path.length(1);
  path[0].id = CORBA::string_dup(name);
  path[0].kind = CORBA::string_dup("");
  return path;
}

ORB::ORB() {
  static const std::string max_message = std::to_string(kMaxMessageBytes);
  const bool user_endpoint = environment_sets_endpoint() || config_file_sets_endpoint();
  const char* options[][2] = {{"giopMaxMsgSize", max_message.c_str()},
                              {user_endpoint ? nullptr : "endPoint", "giop:tcp:127.0.0.1:"},
                              {nullptr, nullptr}};
  int argc = 0;
  orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);

  CORBA::Object_var poa_object = orb->resolve_initial_references("RootPOA");
  root_poa = PortableServer::POA::_narrow(poa_object);
  PortableServer::POAManager_var manager = root_poa->the_POAManager();
  manager->activate();

  // The naming service is contacted only when first used, so that a program
  // started with a wrong argument count still prints its usage line.
  try {
    CORBA::Object_var naming = orb->resolve_initial_references("NameService");
    naming_context_ = CosNaming::NamingContext::_unchecked_narrow(naming);
  } catch (const CORBA::ORB::InvalidName&) {
    naming_context_ = CosNaming::NamingContext::_nil();
  } catch (const CORBA::NO_RESOURCES&) {
    naming_context_ = CosNaming::NamingContext::_nil();  // omniORB's "no NameService configured"
  }
}

std::string ORB::naming_address() {
  const char* init_ref = std::getenv("ORBInitRef");
  if (init_ref != nullptr && std::strncmp(init_ref, "NameService=", 12) == 0) return init_ref + 12;
  return "the NameService of omniORB's configuration";
}

CosNaming::NamingContext_ptr ORB::naming_context() {
  if (CORBA::is_nil(naming_context_)) {
    throw NamingError(
        "no naming service is configured: set "
        "ORBInitRef=NameService=corbaloc::HOST:PORT/NameService");
  }
  return naming_context_.in();
}

void ORB::bind_object_to_name(CORBA::Object_ptr obj, const char* name) {
  const CosNaming::Name path = one_part_name(name);
  const std::string where =
      std::string("\"") + name + "\" in the naming service at " + naming_address();
  try {
    CosNaming::NamingContext_ptr context = naming_context();
    try {
      context->bind(path, obj);
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
      CORBA::Object_var holder = context->resolve(path);
      if (answers(holder))
        throw NamingError("cannot bind " + where + ": the name is held by a live object");
      context->rebind(path, obj);  // left by a run that ended without unbinding
    }
  } catch (const CORBA::Exception& error) {
    throw NamingError("cannot bind " + where + ": " + sca::describe(error));
  }
}

void ORB::unbind_name(const char* name) {
  const CosNaming::Name path = one_part_name(name);
  try {
    try {
      naming_context()->unbind(path);
    } catch (const CORBA::COMM_FAILURE&) {
      // The connection broke under the call, as when the naming service has been
      // restarted since we bound: ask once more on a fresh connection. If the
      // first call did get through, the name is gone already.
      try {
        naming_context()->unbind(path);
      } catch (const CosNaming::NamingContext::NotFound&) {
      }
    }
  } catch (const CORBA::Exception& error) {
    throw NamingError(std::string("cannot unbind \"") + name + "\" in the naming service at " +
                      naming_address() + ": " + sca::describe(error));
  }
}

}  // namespace scaSupport
