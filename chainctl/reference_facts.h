#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace chainctl {

// What a stringified object reference says of itself, read without asking the
// object: the interface it was made for and where it listens.
struct ReferenceFacts {
  std::string type_id;  // "IDL:CF/Resource:1.0"; may be empty in a valid reference
  std::string host;     // of the first IIOP profile; empty when there is none
  int port = 0;
};

// Reads an "IOR:" string (the CDR encapsulation of an IOP::IOR, in hex).
// Nothing when the text is not a well-formed IOR.
std::optional<ReferenceFacts> read_reference(std::string_view ior);

}  // namespace chainctl
