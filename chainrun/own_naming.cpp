/*
 * Runs a private omniNames as a child process and waits until it answers. The constructor makes a
 * data directory, then picks a port, starts the child and polls it through naming_answers, up to
 * five times over; the destructor undoes this in reverse. The polling goes through the shared ORB,
 * which must be set up before.
 */
#include "own_naming.h"

#include <netinet/in.h>
#include <omniORB4/CORBA.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <omniORB4/Naming.hh>
#include <stdexcept>
#include <thread>

#include "orb.h"

namespace chainrun {

namespace {

// The port is left 0, so the system picks a free one and getsockname reads it back. The socket is
// closed before omniNames binds the port, so another process may take it in between; the
// constructor's retries with a new port cover that.
int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  close(fd);
  if (!ok) throw std::runtime_error("no free loopback port for omniNames");
  return ntohs(address.sin_port);
}

}  // namespace

bool naming_answers(const std::string& corbaloc, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // Tries at least once, even with a limit of 0. Exceptions are expected while the service is
  // still starting and only lead to the next try.
  do {
    try {
      CORBA::Object_var object = ossieSupport::ORB::orb->string_to_object(corbaloc.c_str());
      CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(object);
      if (!CORBA::is_nil(context)) return true;
    } catch (const CORBA::Exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

OwnNamingService::OwnNamingService() {
  char pattern[] = "/tmp/chainrun-naming-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("cannot create a data directory for omniNames");
  data_dir_ = pattern;
  auto ignore = [](const std::string&) {};
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string port = std::to_string(free_loopback_port());
    corbaloc_ = "corbaloc::127.0.0.1:" + port + "/NameService";
    process_ = std::make_unique<Child>(
        "/usr/bin/omniNames",
        std::vector<std::string>{"-start", port, "-always", "-datadir", data_dir_, "-ORBendPoint",
                                 "giop:tcp:127.0.0.1:" + port},
        std::vector<std::pair<std::string, std::string>>{}, ignore, ignore);
    if (naming_answers(corbaloc_, 5000)) return;
    process_.reset();
  }
  // The destructor does not run for an object whose constructor throws, so the directory is
  // removed here.
  std::filesystem::remove_all(data_dir_);
  throw std::runtime_error(
      "omniNames did not start (is the omniorb-nameserver package installed?)");
}

OwnNamingService::~OwnNamingService() {
  // The child goes first, so that it no longer writes to the directory being removed.
  process_.reset();  // kills omniNames
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

}  // namespace chainrun
