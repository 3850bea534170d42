#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace sca {

// One readable phrase for a CORBA exception: its name and, for system
// exceptions, omniORB's minor code text ("TRANSIENT (TRANSIENT_ConnectFailed)").
std::string describe(const CORBA::Exception& error);

}  // namespace sca
