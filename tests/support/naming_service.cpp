#include "naming_service.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "corba_client.h"

namespace testing_support {

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

NamingService::NamingService(bool private_instance) {
  if (const char* given = std::getenv("SCA_TEST_NAMING");
      !private_instance && given != nullptr && *given != '\0') {
    corbaloc_ = given;
    return;
  }
  owned_ = true;
  char pattern[] = "/tmp/scachain-naming-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("cannot create a naming data directory");
  data_dir_ = pattern;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    corbaloc_ = "corbaloc::127.0.0.1:" + std::to_string(port_) + "/NameService";
    start();
    if (naming_answers(corbaloc_, 5s)) return;
    process_.reset();
  }
  throw std::runtime_error("omniNames did not start");
}

void NamingService::start() {
  const std::string port = std::to_string(port_);
  process_ = std::make_unique<ChildProcess>(
      "/usr/bin/omniNames",
      std::vector<std::string>{"-start", port, "-always", "-datadir", data_dir_, "-ORBendPoint",
                               "giop:tcp:127.0.0.1:" + port});
}

void NamingService::kill_now() {
  if (process_) {
    process_->kill_now(SIGKILL);
    process_->wait_exit(5s);
  }
}

void NamingService::restart() {
  if (!owned_) throw std::runtime_error("cannot restart a naming service this test does not own");
  kill_now();
  process_.reset();
  start();
  if (!naming_answers(corbaloc_, 10s)) throw std::runtime_error("omniNames did not come back");
}

NamingService::~NamingService() {
  if (!owned_) return;
  kill_now();
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

}  // namespace testing_support
