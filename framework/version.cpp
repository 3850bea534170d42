#include "framework/version.h"

#include <omniORB4/CORBA.h>

#ifndef CHAIN_VERSION
#error "CHAIN_VERSION must be the project version"
#endif

namespace sca {

std::string version_text(const char* program) {
  // The library's own version, which may be newer than the headers built against.
  return std::string(program) + " (" CHAIN_PROJECT ") " CHAIN_VERSION "\nomniORB " +
         omniORB::versionString() + "\n";
}

}  // namespace sca
