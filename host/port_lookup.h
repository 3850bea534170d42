#pragma once

#include <omniORB4/CORBA.h>

#include "framework/idl/CF.h"

namespace host {

// getPort over a servant's ports, in member order: the first port that knows
// the name answers (its reference goes to the caller) and later ports are not
// asked; when none does, CF::PortSupplier::UnknownPort.
template <class... Ports>
CORBA::Object_ptr find_port([[maybe_unused]] const char* name, Ports*... ports) {
  CORBA::Object_var found;
  const bool any = ((found = ports->getPort(name), !CORBA::is_nil(found)) || ...);
  if (!any) throw CF::PortSupplier::UnknownPort();
  return found._retn();
}

}  // namespace host
