/*
 * Reads an object reference's own data without calling the object; a nil reference gives empty
 * facts, and of several TCP endpoints the first is kept.
 */
#include "chainctl/reference_facts.h"

#include <omniORB4/omniIOR.h>

#include "framework/name_holder.h"

namespace chainctl {

ReferenceFacts reference_facts(CORBA::Object_ptr object) {
  ReferenceFacts facts;
  if (CORBA::is_nil(object)) return facts;
  omniIOR* ior = object->_PR_getobj()->_getIOR();
  facts.type_id = ior->repositoryID();
  // The type id has been copied into a string by now, so the IOR it was read from can be given
  // back.
  ior->release();
  const auto endpoints = scaSupport::tcp_endpoints(object);
  if (!endpoints.empty()) {
    facts.host = endpoints.front().host;
    facts.port = endpoints.front().port;
  }
  return facts;
}

}  // namespace chainctl
