#pragma once

#include <omniORB4/CORBA.h>

#include <chrono>
#include <thread>

#include "framework/orb.h"
#include "support/line_output.h"

namespace sca {

// Deactivates a servant that we activated in the root POA and keep one
// reference to, then waits until the POA has let go of it: omniORB releases a
// deactivated servant only once the calls already in progress on it are done,
// so after this returns no call is using it or what it points to. Returns
// false if calls were still in progress after limit (the ORB is stuck).
inline bool deactivate_and_wait(PortableServer::ServantBase* servant,
                                const PortableServer::ObjectId& id,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  try {
    scaSupport::ORB::root_poa->deactivate_object(id);
  } catch (const CORBA::Exception&) {
    // Already deactivated, or the ORB is gone and took the POA's references with it.
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (servant->_refcount_value() > 1) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A servant made with new, activated in the root POA for as long as this
// lives. At the end it is deactivated, the calls in progress on it are waited
// for, and our reference is dropped, which deletes it.
//
// Declare it after everything the servant's calls touch, so that it goes
// first. Should calls still be running at the limit, our reference is dropped
// all the same: each running call holds one of the POA's, so the servant is
// deleted when the last of them returns rather than never.
template <class Servant>
class ActivatedServant {
 public:
  explicit ActivatedServant(Servant* servant)
      : servant_(servant), id_(scaSupport::ORB::root_poa->activate_object(servant)) {}
  ~ActivatedServant() {
    if (!deactivate_and_wait(servant_, id_.in()))
      support::write_error_line(
          "a CORBA call on an object being removed is still running after 10 s; "
          "the object goes once that call returns");
    servant_->_remove_ref();
  }
  ActivatedServant(const ActivatedServant&) = delete;
  ActivatedServant& operator=(const ActivatedServant&) = delete;

  Servant* operator->() const { return servant_; }
  // A new reference to the servant's object, owned by the caller.
  CORBA::Object_ptr reference() const {
    return scaSupport::ORB::root_poa->id_to_reference(id_.in());
  }

 private:
  Servant* servant_;
  PortableServer::ObjectId_var id_;
};

}  // namespace sca
