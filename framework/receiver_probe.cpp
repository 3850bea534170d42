/*
 * Turns the peer's reference into a string and back to get a separate one for the time-limited
 * probe; a CORBA exception on the way counts as no answer.
 */
#include "framework/receiver_probe.h"

#include "framework/name_holder.h"
#include "framework/orb.h"

namespace sca {

bool receiver_answers(CORBA::Object_ptr peer) {
  try {
    CORBA::String_var ior = scaSupport::ORB::orb->object_to_string(peer);
    CORBA::Object_var own = scaSupport::ORB::orb->string_to_object(ior.in());
    return scaSupport::probe_holder(own.in(), std::chrono::milliseconds(kProbeLimitMs)) ==
           scaSupport::Holder::kLive;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

}  // namespace sca
