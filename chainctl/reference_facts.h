#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace chainctl {

// What an object reference says of itself, read without asking the object:
// the interface it was made for and where it listens.
struct ReferenceFacts {
  std::string type_id;  // "IDL:CF/Resource:1.0"; may be empty in a valid reference
  std::string host;     // of its first TCP endpoint; empty when it has none
  int port = 0;
};

ReferenceFacts reference_facts(CORBA::Object_ptr object);

}  // namespace chainctl
