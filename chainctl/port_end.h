#pragma once

#include <string>
#include <utility>

namespace chainctl {

// "NAME.PORT" as (NAME, PORT): the usage name may hold dots of its own, the
// port name does not. Throws Failure when text is not of that form.
std::pair<std::string, std::string> port_end(const std::string& text);

}  // namespace chainctl
