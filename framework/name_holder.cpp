#include "framework/name_holder.h"

#include <omniORB4/giopEndpoint.h>
#include <omniORB4/minorCode.h>
#include <omniORB4/omniIOR.h>

#include <optional>

#include "framework/orb.h"
#include "support/loopback.h"

namespace scaSupport {

namespace {

// "giop:tcp:HOST:PORT", the host an address or a name ("[...]" around IPv6).
std::optional<Endpoint> tcp_endpoint(const std::string& address) {
  const std::string prefix = "giop:tcp:";
  const auto colon = address.rfind(':');
  if (address.rfind(prefix, 0) != 0 || colon < prefix.size()) return std::nullopt;
  std::string host = address.substr(prefix.size(), colon - prefix.size());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = address.substr(colon + 1);
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      port.size() > 5)
    return std::nullopt;
  return Endpoint{host, std::stoi(port)};
}

// ConnectFailed also stands for an unreachable host or a name that does not
// resolve; only a refusal at every endpoint shows that nothing listens there.
bool every_endpoint_refuses(CORBA::Object_ptr obj, std::chrono::milliseconds limit) {
  const std::vector<Endpoint> endpoints = tcp_endpoints(obj);
  for (const Endpoint& endpoint : endpoints)
    if (!support::refuses_connections(endpoint.host, endpoint.port,
                                      static_cast<int>(limit.count())))
      return false;
  return !endpoints.empty();
}

}  // namespace

CORBA::Object_ptr bound_object(CosNaming::NamingContext_ptr context, const char* name) {
  try {
    return context->resolve(one_part_name(name));
  } catch (const CosNaming::NamingContext::NotFound&) {
    return CORBA::Object::_nil();
  }
}

Holder probe_holder(CORBA::Object_ptr obj, std::chrono::milliseconds limit) {
  if (CORBA::is_nil(obj)) return Holder::kGone;
  try {
    // On this reference alone: obj is the caller's fresh copy from the naming service.
    omniORB::setClientCallTimeout(obj, static_cast<CORBA::ULong>(limit.count()));
    return obj->_non_existent() ? Holder::kGone : Holder::kLive;
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return Holder::kGone;
  } catch (const CORBA::TRANSIENT& error) {
    if (error.minor() == omni::TRANSIENT_ConnectFailed && every_endpoint_refuses(obj, limit))
      return Holder::kGone;
    return Holder::kSilent;
  } catch (const CORBA::Exception&) {
    return Holder::kSilent;  // a timeout, a broken connection, a peer that is not an ORB
  }
}

const char* holder_text(Holder holder) {
  switch (holder) {
    case Holder::kGone:
      return "stale";
    case Holder::kLive:
      return "live";
    case Holder::kSilent:
      return "does not answer";
  }
  return "unknown";
}

std::vector<Endpoint> tcp_endpoints(CORBA::Object_ptr obj) {
  std::vector<Endpoint> endpoints;
  if (CORBA::is_nil(obj)) return endpoints;
  omniIOR* ior = obj->_PR_getobj()->_getIOR();
  for (const omni::giopAddress* address : ior->getIORInfo()->addresses())
    if (auto endpoint = tcp_endpoint(address->address())) endpoints.push_back(*endpoint);
  ior->release();
  return endpoints;
}

std::string endpoint_text(CORBA::Object_ptr obj) {
  std::string text;
  for (const Endpoint& endpoint : tcp_endpoints(obj)) {
    if (!text.empty()) text += ", ";
    text += endpoint.host + ":" + std::to_string(endpoint.port);
  }
  return text.empty() ? "no TCP endpoint" : text;
}

}  // namespace scaSupport
