#pragma once

#include <omniORB4/CORBA.h>

#include <omniORB4/Naming.hh>
#include <string>
#include <vector>

#include "framework/idl/CF.h"
#include "framework/servant_ownership.h"

// Two launchers that start at the same moment on one naming service must not
// each take some of a waveform's names (both would then fail, each component
// refused by the other's). Before launching, a launcher claims every usage
// name of its run under a claim name of its own ("symdump1.claim"), one after
// the other in one fixed order (sorted), bound atomically: whoever binds the
// first of the names first gets them all, the other gives way at once. The
// claims stand until the components have bound their own names.
namespace chainrun {

class NameClaims {
 public:
  // Binds a claim for each of usage_names. When another launcher's live claim
  // holds one, undoes its own and throws std::runtime_error naming every name
  // found claimed and by whom. A claim left by a launcher that is gone is
  // taken over.
  NameClaims(CosNaming::NamingContext_ptr context, std::vector<std::string> usage_names,
             const std::string& naming);
  ~NameClaims();
  NameClaims(const NameClaims&) = delete;
  NameClaims& operator=(const NameClaims&) = delete;

  // Unbinds the claims that are still ours.
  void release();

  // The kind of a claim's name ("symdump1.claim" as chainctl lists it).
  static constexpr const char* kKind = "claim";

 private:
  // The object a claim is bound to: it lives as long as the launcher does.
  class Token : public virtual POA_CF::LifeCycle {
   public:
    void initialize() override {}
    void releaseObject() override {}
  };

  // Binds the claim of name; false when a live claim of someone else holds it.
  bool claim(const std::string& name);
  // "symdump1 (by a launcher at HOST:PORT)" when name is claimed by someone else, or empty.
  std::string claimed_by_another(const std::string& name);

  CosNaming::NamingContext_var context_;
  sca::ActivatedServant<Token> token_;
  CORBA::Object_var reference_;
  std::vector<std::string> claimed_;
};

}  // namespace chainrun
