/*
 * Guards a shared naming service: one check refuses to launch under names somebody still holds,
 * the other tells whether an object is served by a given process.
 */
#include "chainrun/ownership.h"

#include <stdexcept>

#include "framework/name_holder.h"
#include "support/listening.h"

namespace chainrun {

void require_free_usage_names(CosNaming::NamingContext_ptr context,
                              const profiles::Assembly& assembly, const std::string& naming) {
  // Collects every conflict before throwing, so one message lists them all.
  std::string held;
  for (const auto& instance : assembly.instances) {
    CORBA::Object_var holder = scaSupport::bound_object(context, instance.usage_name.c_str());
    if (CORBA::is_nil(holder)) continue;
    const scaSupport::Holder state = scaSupport::probe_holder(holder);
    // Only a holder known to be gone frees its name; one that merely does not answer still counts
    // as holding it.
    if (state == scaSupport::Holder::kGone) continue;
    if (!held.empty()) held += ", ";
    held += instance.usage_name + " (" +
            (state == scaSupport::Holder::kLive
                 ? "a live object at " + scaSupport::endpoint_text(holder)
                 : "an object that does not answer, at " + scaSupport::endpoint_text(holder)) +
            ")";
  }
  if (held.empty()) return;
  throw std::runtime_error("usage names already held in " + naming + ": " + held +
                           "; use --attach to drive the components that hold them, or another "
                           "naming service");
}

bool served_by(CORBA::Object_ptr obj, pid_t pid) {
  // One matching port is enough; an object without TCP endpoints gives false.
  for (const scaSupport::Endpoint& endpoint : scaSupport::tcp_endpoints(obj))
    if (support::listens_on(pid, endpoint.port)) return true;
  return false;
}

}  // namespace chainrun
