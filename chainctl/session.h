#pragma once

#include <omniORB4/CORBA.h>

#include <omniORB4/Naming.hh>
#include <string>
#include <vector>

#include "chainctl/commands.h"
#include "framework/idl/CF.h"
#include "profiles/domain_profiles.h"

namespace chainctl {

// What every verb works with: the naming service and the PRFs that name the
// components' properties. Needs the process's ORB.
class Session {
 public:
  explicit Session(const Options& options);

  CosNaming::NamingContext_ptr naming() const { return naming_.in(); }
  const std::string& naming_address() const { return naming_address_; }
  const std::vector<profiles::PropertyFile>& profiles() const { return profiles_; }

  // The CF::Resource bound under name. Throws Failure when there is none.
  CF::Resource_ptr resolve(const std::string& name) const;

 private:
  CosNaming::NamingContext_var naming_;
  std::string naming_address_;
  std::vector<profiles::PropertyFile> profiles_;
};

}  // namespace chainctl
