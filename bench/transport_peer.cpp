// The receiving side of the transport benchmark, in its own process.
//   transport_peer framework char|short [CORE]   a framework provides port, drained by a thread
//   transport_peer bare char|short [CORE]        a bare omniORB servant that does nothing
//   transport_peer socket - [CORE]               a TCP socket that reads each message and acks it
// Prints the IOR (or the port) on its first line, then serves until killed.
// With CORE, every thread of the process runs on that CPU.
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/orb.h"
#include "framework/standard_interfaces.h"

namespace {

class BareChar : public virtual POA_standardInterfaces::realChar {
 public:
  void pushPacket(const PortTypes::CharSequence&) override {}
};
class BareShort : public virtual POA_standardInterfaces::realShort {
 public:
  void pushPacket(const PortTypes::ShortSequence&) override {}
};

void announce(CORBA::Object_ptr object) {
  CORBA::String_var ior = scaSupport::ORB::orb->object_to_string(object);
  std::printf("%s\n", ior.in());
  std::fflush(stdout);
}

template <class Port>
[[noreturn]] void serve_framework() {
  auto* port = new Port("in", 5);
  CORBA::Object_var reference = port->getPort("in");
  std::thread([port] {
    typename Port::Packet* packet = nullptr;
    for (;;) {
      port->getData(packet);
      port->bufferEmptied();
    }
  }).detach();
  announce(reference);
  for (;;) pause();
}

bool read_exact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void serve_socket() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  listen(listener, 1);
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const int fd = accept(listener, nullptr, nullptr);
  std::vector<char> buffer;
  for (;;) {
    std::uint32_t length = 0;
    if (!read_exact(fd, reinterpret_cast<char*>(&length), sizeof length)) _exit(0);
    buffer.resize(length);
    if (!read_exact(fd, buffer.data(), length)) _exit(0);
    const char ack = 1;
    if (write(fd, &ack, 1) != 1) _exit(0);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string type = argc > 2 ? argv[2] : "char";
  if (argc > 3) {  // before the ORB starts its threads, which inherit it
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(argv[3]), &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  if (mode == "socket") serve_socket();
  new scaSupport::ORB;
  if (mode == "framework") {
    if (type == "char") serve_framework<standardInterfaces_i::realChar_p>();
    serve_framework<standardInterfaces_i::realShort_p>();
  }
  if (mode == "bare") {
    PortableServer::Servant servant = type == "char"
                                          ? static_cast<PortableServer::Servant>(new BareChar)
                                          : static_cast<PortableServer::Servant>(new BareShort);
    PortableServer::ObjectId_var id = scaSupport::ORB::root_poa->activate_object(servant);
    CORBA::Object_var reference = scaSupport::ORB::root_poa->id_to_reference(id);
    announce(reference);
    for (;;) pause();
  }
  std::fprintf(stderr,
               "usage: transport_peer framework|bare char|short [CORE] | socket - [CORE]\n");
  return 2;
}
