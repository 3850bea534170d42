#pragma once

#include <string>

namespace sca {

// What --version prints: "PROGRAM (scachain) VERSION", then the omniORB
// library the program runs on, "omniORB VERSION".
std::string version_text(const char* program);

}  // namespace sca
