#pragma once

#include <omniORB4/CORBA.h>

#include <stdexcept>
#include <string>

namespace sca {

// A reference that does not have the interface it was expected to have.
class WrongInterface : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Narrows an object that came from outside (the naming service, getPort, a
// peer) to Interface. A nil object, or one of another interface, throws
// WrongInterface naming what was narrowed and the interface wanted; CORBA
// errors on the way (an unreachable peer) pass through as they are.
template <class Interface>
typename Interface::_ptr_type narrow(CORBA::Object_ptr object, const std::string& what) {
  if (CORBA::is_nil(object)) throw WrongInterface(what + " is a nil reference");
  typename Interface::_var_type narrowed = Interface::_narrow(object);
  if (CORBA::is_nil(narrowed)) throw WrongInterface(what + " is not a " + Interface::_PD_repoId);
  return narrowed._retn();
}

}  // namespace sca
