#pragma once

#include <stdexcept>
#include <string>

// Pieces of the tools' command lines that read the same in every tool.
namespace support {

// The text of --naming: a corbaloc or an IOR, else std::invalid_argument.
inline std::string naming_reference(const std::string& text) {
  if (text.rfind("corbaloc:", 0) != 0 && text.rfind("IOR:", 0) != 0)
    throw std::invalid_argument("--naming " + text + ": expected corbaloc::HOST:PORT/NameService");
  return text;
}

}  // namespace support
