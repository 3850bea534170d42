#include "framework/orb.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "framework/corba_error.h"
#include "framework/endpoint_options.h"
#include "framework/name_holder.h"

extern char** environ;

namespace scaSupport {

CORBA::ORB_ptr ORB::orb = CORBA::ORB::_nil();
PortableServer::POA_ptr ORB::root_poa = PortableServer::POA::_nil();

namespace {

// How often a bind tries again when the name changes holders under it.
constexpr int kBindAttempts = 3;

bool environment_sets_endpoint() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (sca::environment_sets_listening_endpoint(*entry)) return true;
  return false;
}

bool config_file_sets_endpoint() {
  const char* path = std::getenv("OMNIORB_CONFIG");
  std::ifstream config(path != nullptr ? path : "/etc/omniORB.cfg");
  std::string line;
  while (std::getline(config, line))
    if (sca::config_line_sets_listening_endpoint(line)) return true;
  return false;
}

// A naming call's failure; a call that ran out of time says how long it waited.
std::string naming_failure(const CORBA::Exception& error) {
  std::string text = sca::describe(error);
  if (sca::timed_out(error))
    text += ": no answer within " + std::to_string(kNamingCallLimitMs / 1000) + " s";
  return text;
}

bool same_object(CORBA::Object_ptr a, CORBA::Object_ptr b) {
  if (CORBA::is_nil(a) || CORBA::is_nil(b)) return CORBA::is_nil(a) && CORBA::is_nil(b);
  return a->_is_equivalent(b);  // compares the references here, without a call
}

// Removes the binding of a holder that is gone, unless the name has been bound
// anew since: the naming service has no compare-and-swap, so look again just
// before unbinding.
void remove_stale(CosNaming::NamingContext_ptr context, const char* name, CORBA::Object_ptr stale) {
  const CosNaming::Name path = one_part_name(name);
  CORBA::Object_var current = bound_object(context, name);
  if (CORBA::is_nil(current) || !same_object(current, stale)) return;
  try {
    context->unbind(path);
  } catch (const CosNaming::NamingContext::NotFound&) {
  }
}

std::string held_by(Holder holder, CORBA::Object_ptr obj) {
  if (holder == Holder::kLive) return "held by a live object at " + endpoint_text(obj);
  return "held by an object that does not answer (" + endpoint_text(obj) + ")";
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
  static const std::string kMaxMessageText = std::to_string(kMaxMessageBytes);
  const bool user_endpoint = environment_sets_endpoint() || config_file_sets_endpoint();
  const char* options[][2] = {{"giopMaxMsgSize", kMaxMessageText.c_str()},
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
    // A naming service that takes connections but never answers must not hold
    // the program up for good.
    if (!CORBA::is_nil(naming_context_))
      omniORB::setClientCallTimeout(naming_context_.in(), kNamingCallLimitMs);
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
  bool bound = false;
  try {
    CosNaming::NamingContext_ptr context = naming_context();
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
      try {
        context->bind(path, obj);
        bound = true;
        break;
      } catch (const CosNaming::NamingContext::AlreadyBound&) {
      }
      CORBA::Object_var holder = bound_object(context, name);
      if (CORBA::is_nil(holder)) continue;  // unbound meanwhile
      const Holder state = probe_holder(holder);
      if (state != Holder::kGone)
        throw NamingError("cannot bind " + where + ": " + held_by(state, holder));
      remove_stale(context, name, holder);  // left by a run that ended without unbinding
    }
  } catch (const CORBA::Exception& error) {
    throw NamingError("cannot bind " + where + ": " + naming_failure(error));
  }
  if (!bound) throw NamingError("cannot bind " + where + ": the name keeps changing holders");
  omni_mutex_lock lock(bound_mutex_);
  bound_[name] = CORBA::Object::_duplicate(obj);
}

CORBA::Object_ptr ORB::bound_here(const char* name) {
  omni_mutex_lock lock(bound_mutex_);
  const auto found = bound_.find(name);
  return found == bound_.end() ? CORBA::Object::_nil() : CORBA::Object::_duplicate(found->second);
}

Unbinding ORB::unbind_if_ours(const char* name) {
  const CosNaming::Name path = one_part_name(name);
  CosNaming::NamingContext_ptr context = naming_context();
  CORBA::Object_var current = bound_object(context, name);
  if (CORBA::is_nil(current)) return Unbinding::kNotBound;
  CORBA::Object_var own = bound_here(name);
  if (CORBA::is_nil(own) || !same_object(current, own)) return Unbinding::kHeldByAnother;
  try {
    context->unbind(path);
  } catch (const CosNaming::NamingContext::NotFound&) {
    return Unbinding::kNotBound;
  }
  omni_mutex_lock lock(bound_mutex_);
  bound_.erase(name);
  return Unbinding::kRemoved;
}

Unbinding ORB::unbind_name(const char* name) {
  try {
    try {
      return unbind_if_ours(name);
    } catch (const CORBA::COMM_FAILURE&) {
      // The connection broke under the call, as when the naming service has been
      // restarted since we bound: ask once more on a fresh connection.
      return unbind_if_ours(name);
    }
  } catch (const CORBA::Exception& error) {
    throw NamingError(std::string("cannot unbind \"") + name + "\" in the naming service at " +
                      naming_address() + ": " + naming_failure(error));
  }
}

}  // namespace scaSupport
