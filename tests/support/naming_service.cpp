/*
 * Picks the naming service that tests talk to, either an external one that is only borrowed or a
 * private one that is owned and can therefore be killed and restarted.
 */
#include "tests/support/naming_service.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/support/corba_client.h"

namespace testing_support {

NamingService::NamingService(bool private_instance) {
  test_orb();  // the private service is probed through the ORB
  // An empty variable counts as unset.
  if (const char* given = std::getenv("SCA_TEST_NAMING");
      !private_instance && given != nullptr && *given != '\0') {
    corbaloc_ = given;
    return;
  }
  private_ = std::make_unique<sca::PrivateNamingService>();
  corbaloc_ = private_->corbaloc();
}

void NamingService::kill_now() {
  // private_ is null exactly when the external address was taken.
  if (!private_) throw std::runtime_error("cannot kill a naming service this test does not own");
  private_->kill_now();
}

void NamingService::restart() {
  if (!private_) throw std::runtime_error("cannot restart a naming service this test does not own");
  private_->restart();
}

}  // namespace testing_support
