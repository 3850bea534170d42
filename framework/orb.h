#pragma once

#include <omniORB4/CORBA.h>
#include <omnithread.h>

#include <cstddef>
#include <map>
#include <omniORB4/Naming.hh>
#include <stdexcept>
#include <string>

namespace scaSupport {

// Largest GIOP message any process of the chain accepts or sends. Every
// process sets the same value, so whatever one can send the other can take.
// 64 MiB holds a 5060-symbol frame at the largest interpol_fac with room to spare.
constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;

// What a packet's request adds to it: the GIOP and request headers (object key,
// operation name, service contexts) and the sequence length; 68 bytes to the
// chain's own ports. The bound leaves room for long object keys of other ORBs.
constexpr std::size_t kRequestOverheadBytes = std::size_t{64} << 10;

// The largest packet, in bytes of its elements, that one request can carry.
constexpr std::size_t kMaxPacketBytes = kMaxMessageBytes - kRequestOverheadBytes;

// How long a call on the naming service may take before it is given up.
constexpr CORBA::ULong kNamingCallLimitMs = 5000;

// A naming-service call that could not be done; what() is one line that says
// what failed, where the naming service was looked for, and the CORBA exception.
class NamingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The naming-service name of one part: id name, kind empty.
CosNaming::Name one_part_name(const char* name);

// What unbind_name found under the name.
enum class Unbinding {
  kRemoved,        // our own binding, now gone
  kNotBound,       // nothing was bound any more
  kHeldByAnother,  // another object is bound there now; left alone
};

// The process's ORB and naming wrapper. Created once, before any servant or
// port; never destroyed.
//
// The ORB is initialised without the program's arguments; the naming service is
// found the way omniORB finds it (ORBInitRef in the environment or omniORB's
// configuration file). Unless the user configures an endpoint there, the ORB
// listens on loopback only.
class ORB {
 public:
  ORB();
  ORB(const ORB&) = delete;
  ORB& operator=(const ORB&) = delete;

  // Binds obj under name (one name component, kind empty) in the root context.
  // A binding whose holder is provably gone (see framework/name_holder.h) is
  // replaced; one held by a live object, or by one that does not answer in
  // time, is refused and nothing is bound. Throws NamingError.
  void bind_object_to_name(CORBA::Object_ptr obj, const char* name);

  // Removes the binding made by bind_object_to_name, but only while the name
  // still refers to the object bound here: a binding someone else has made
  // since is left alone. Throws NamingError.
  Unbinding unbind_name(const char* name);

  // Where the naming service is looked for, for messages.
  static std::string naming_address();

  static CORBA::ORB_ptr orb;
  static PortableServer::POA_ptr root_poa;

 private:
  CosNaming::NamingContext_ptr naming_context();
  Unbinding unbind_if_ours(const char* name);
  CORBA::Object_ptr bound_here(const char* name);

  CosNaming::NamingContext_var naming_context_;
  omni_mutex bound_mutex_;
  std::map<std::string, CORBA::Object_var> bound_;  // what this process bound, by name
};

}  // namespace scaSupport
