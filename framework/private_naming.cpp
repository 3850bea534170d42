#include "framework/private_naming.h"

#include <omniORB4/CORBA.h>
#include <signal.h>

#include <algorithm>
#include <omniORB4/Naming.hh>
#include <stdexcept>
#include <thread>

#include "framework/orb.h"
#include "support/kill_and_reap.h"
#include "support/loopback.h"
#include "support/paths.h"

namespace sca {

namespace {

using namespace std::chrono_literals;

constexpr int kStartAttempts = 5;
constexpr auto kStartLimit = 5s;

}  // namespace

bool naming_answers(const std::string& corbaloc, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  for (;;) {
    try {
      CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(corbaloc.c_str());
      // A service that takes the connection and never answers holds us up no
      // longer than the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      omniORB::setClientCallTimeout(object,
                                    static_cast<CORBA::ULong>(std::max<long>(left.count(), 1)));
      CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(object);
      if (!CORBA::is_nil(context)) return true;
    } catch (const CORBA::Exception&) {
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // Short steps throughout: omniNames comes up within some 10 ms, and each
    // step later is time the caller waits for nothing.
    pause = std::min<std::chrono::milliseconds>(pause * 2, 4ms);
  }
}

PrivateNamingService::PrivateNamingService()
    : data_dir_(support::make_temp_directory(kPrivateNamingStem)) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = support::free_loopback_port();
    corbaloc_ = "corbaloc::127.0.0.1:" + std::to_string(port_) + "/NameService";
    try {
      start_process();
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove_all(data_dir_, ignored);
      throw;
    }
    if (naming_answers(corbaloc_, kStartLimit)) return;
    process_.reset();  // another program took the port first; try another
  }
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
  throw std::runtime_error(
      "omniNames did not start (is the omniorb-nameserver package installed?)");
}

PrivateNamingService::~PrivateNamingService() {
  process_.reset();  // kills omniNames
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

void PrivateNamingService::start_process() {
  const std::string port = std::to_string(port_);
  auto ignore = [](const std::string&) {};
  process_ = std::make_unique<support::Child>(
      support::find_program("omniNames", "omniorb-nameserver"),
      std::vector<std::string>{"-start", port, "-always", "-datadir", data_dir_.string(),
                               "-ORBendPoint", "giop:tcp:127.0.0.1:" + port},
      std::vector<std::pair<std::string, std::string>>{}, ignore, ignore);
}

void PrivateNamingService::kill_now() {
  if (!process_) return;
  support::kill_and_reap(*process_);
}

void PrivateNamingService::restart() {
  kill_now();
  process_.reset();
  start_process();
  if (!naming_answers(corbaloc_, 2 * kStartLimit))
    throw std::runtime_error("omniNames did not come back on " + corbaloc_);
}

}  // namespace sca
