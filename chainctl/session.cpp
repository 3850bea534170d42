/*
 * Sets up what the verbs share: the naming context, its address for messages, and the PRFs. The
 * constructor needs a started ORB; it settles the address first so that its failures can name it,
 * then loads the --prf files if there are some and the installed profiles otherwise. resolve turns
 * a bound name into a CF::Resource and rewrites CORBA errors as Failures.
 */
#include "chainctl/session.h"

#include <cstdlib>

#include "chainctl/profile_choice.h"
#include "framework/corba_error.h"
#include "framework/narrow.h"
#include "framework/orb.h"

namespace chainctl {

namespace {

// The reference returned belongs to the caller. A --naming option wins over the ORB's
// configuration, and a CORBA error from it is left to the constructor to report.
CORBA::Object_ptr naming_object(const Options& options) {
  if (options.naming) return scaSupport::ORB::orb->string_to_object(options.naming->c_str());
  try {
    return scaSupport::ORB::orb->resolve_initial_references("NameService");
  } catch (const CORBA::Exception&) {
    throw Failure(
        "no naming service: give --naming corbaloc::HOST:PORT/NameService or set "
        "ORBInitRef=NameService=corbaloc::HOST:PORT/NameService");
  }
}

}  // namespace

Session::Session(const Options& options) {
  naming_address_ = options.naming ? *options.naming : scaSupport::ORB::naming_address();
  try {
    CORBA::Object_var object = naming_object(options);
    naming_ = sca::narrow<CosNaming::NamingContext>(object, "the naming service");
  } catch (const sca::WrongInterface& error) {
    throw Failure(std::string(error.what()) + " at " + naming_address_);
  } catch (const CORBA::Exception& error) {
    throw Failure("cannot reach the naming service at " + naming_address_ + ": " +
                  sca::describe(error));
  }
  if (options.prf_files.empty()) {
    profiles_ = installed_profiles(profiles::ProfileSearch::standard(
        std::getenv(profiles::kProfilePathVariable), options.profile_folders));
  } else {
    // A file asked for by name has to load, whereas installed_profiles passes over one that does
    // not parse.
    for (const auto& file : options.prf_files) {
      try {
        profiles_.push_back(profiles::load_property_file(file));
      } catch (const profiles::ProfileError& error) {
        throw Failure(error.what());
      }
    }
  }
}

CF::Resource_ptr Session::resolve(const std::string& name) const {
  // NotFound is a CORBA exception too, so its handler has to stand before the general one to give
  // the clearer message. On success the caller owns the reference and has to release it, as
  // port_plot does with a _var.
  try {
    CORBA::Object_var object = naming_->resolve(scaSupport::one_part_name(name.c_str()));
    return sca::narrow<CF::Resource>(object, name);
  } catch (const CosNaming::NamingContext::NotFound&) {
    throw Failure(name + " is not bound in the naming service at " + naming_address_);
  } catch (const sca::WrongInterface& error) {
    throw Failure(error.what());
  } catch (const CORBA::Exception& error) {
    throw Failure(name + ": " + sca::describe(error));
  }
}

}  // namespace chainctl
