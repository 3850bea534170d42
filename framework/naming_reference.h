#pragma once

#include <stdexcept>
#include <string>

namespace sca {

// The text of a tool's --naming: a corbaloc or an IOR, else
// std::invalid_argument naming the form expected.
inline std::string naming_reference(const std::string& text) {
  if (text.rfind("corbaloc:", 0) != 0 && text.rfind("IOR:", 0) != 0)
    throw std::invalid_argument("--naming " + text + ": expected corbaloc::HOST:PORT/NameService");
  return text;
}

}  // namespace sca
