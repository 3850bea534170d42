// A sample sink whose ORB keeps omniORB's own message limit (2 MiB), as an
// ORB of another vendor or another project would. Prints its IOR on the first
// line, then "packet N" for every packet it receives, until killed.
#include <omniORB4/CORBA.h>
#include <unistd.h>

#include <cstdio>

#include "framework/idl/standardInterfaces.h"

namespace {

class CountingSink : public virtual POA_standardInterfaces::realShort {
 public:
  void pushPacket(const PortTypes::ShortSequence& packet) override {
    std::printf("packet %u\n", static_cast<unsigned>(packet.length()));
    std::fflush(stdout);
  }
};

}  // namespace

int main() {
  const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"}, {nullptr, nullptr}};
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  CORBA::Object_var poa_object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(poa_object);
  if (CORBA::is_nil(poa)) return 1;
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  auto* sink = new CountingSink;
  PortableServer::ObjectId_var id = poa->activate_object(sink);
  CORBA::Object_var reference = poa->id_to_reference(id.in());
  CORBA::String_var ior = orb->object_to_string(reference);
  std::printf("%s\n", ior.in());
  std::fflush(stdout);
  for (;;) pause();
}
