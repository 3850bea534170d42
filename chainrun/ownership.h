#pragma once

#include <omniORB4/CORBA.h>
#include <sys/types.h>

#include <omniORB4/Naming.hh>
#include <string>

#include "profiles/domain_profiles.h"

// Which names and objects in a shared naming service are the launcher's to
// drive: it launches only under names that are free or left by a holder that
// is gone, and drives only objects that its own children serve.
namespace chainrun {

// Every usage name of the assembly is free in context, or held by an object
// that is provably gone (the child replaces that binding). Otherwise throws
// std::runtime_error: one line naming each name that is held and its holder.
void require_free_usage_names(CosNaming::NamingContext_ptr context,
                              const profiles::Assembly& assembly, const std::string& naming);

// obj is served by process pid on this host: one of its TCP endpoints is a
// port that pid listens on.
bool served_by(CORBA::Object_ptr obj, pid_t pid);

}  // namespace chainrun
