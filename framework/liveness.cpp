/*
 * Sorts the outcome of one remote call into live, stale or no answer, counting every doubtful
 * failure as no answer.
 */
#include "framework/liveness.h"

#include <cstring>

namespace sca {

namespace {

// A refused connection: nothing listens at the endpoint any more.
bool refused(const CORBA::SystemException& error) {
  // The minor code is compared by its text, which can be null.
  const char* minor = error.NP_minorString();
  return minor != nullptr && std::strcmp(minor, "TRANSIENT_ConnectFailed") == 0;
}

}  // namespace

Liveness probe_liveness(CORBA::Object_ptr object, std::chrono::milliseconds limit) {
  if (CORBA::is_nil(object)) return Liveness::stale;
  try {
    // The limit stays set on this reference after the probe.
    omniORB::setClientCallTimeout(object, static_cast<CORBA::ULong>(limit.count()));
    return object->_non_existent() ? Liveness::stale : Liveness::live;
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return Liveness::stale;
  } catch (const CORBA::TRANSIENT& error) {
    // TRANSIENT also covers timeouts, so only a refused connection makes the object stale.
    return refused(error) ? Liveness::stale : Liveness::no_answer;
  } catch (const CORBA::Exception&) {
    return Liveness::no_answer;
  }
}

const char* liveness_text(Liveness liveness) {
  switch (liveness) {
    case Liveness::live:
      return "live";
    case Liveness::stale:
      return "stale";
    case Liveness::no_answer:
      break;
  }
  return "does not answer";
}

}  // namespace sca
