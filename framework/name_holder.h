#pragma once

#include <omniORB4/CORBA.h>

#include <chrono>
#include <omniORB4/Naming.hh>
#include <string>
#include <vector>

// Who stands behind a name in a shared naming service. A binding is taken
// over only from a holder that is provably gone; one that cannot be asked in
// time may be a stopped or busy program that still counts on its name.
namespace scaSupport {

enum class Holder {
  kGone,    // every endpoint refuses the connection, or its ORB no longer knows the object
  kLive,    // the object answered
  kSilent,  // no answer in time (stopped, busy or out of reach): treated as live
};

// How long a bound object may take to answer before it counts as silent.
constexpr std::chrono::milliseconds kHolderAnswerLimit{2000};

// The object bound under name (one part) in context; nil when the name is free.
CORBA::Object_ptr bound_object(CosNaming::NamingContext_ptr context, const char* name);

// Asks obj, within limit, whether it still exists. Sets the call timeout of
// obj itself: pass a reference of its own, as resolved from the naming service.
Holder probe_holder(CORBA::Object_ptr obj, std::chrono::milliseconds limit = kHolderAnswerLimit);

// "stale", "live" or "does not answer".
const char* holder_text(Holder holder);

struct Endpoint {
  std::string host;
  int port = 0;
};

// The TCP endpoints a reference points at: every IIOP profile and alternate address.
std::vector<Endpoint> tcp_endpoints(CORBA::Object_ptr obj);

// The endpoints as "HOST:PORT, ...", or "no TCP endpoint", for messages.
std::string endpoint_text(CORBA::Object_ptr obj);

}  // namespace scaSupport
