#include "framework/corba_error.h"

namespace sca {

std::string describe(const CORBA::Exception& error) {
  std::string text = error._name();
  if (const auto* system = CORBA::SystemException::_downcast(&error)) {
    if (const char* minor = system->NP_minorString()) {
      text += " (";
      text += minor;
      text += ")";
    }
  }
  return text;
}

}  // namespace sca
