/*
 * Binds one claim object in the naming service for every usage name of a run, and backs out when
 * another launcher holds one of them. The constructor sorts the names, binds them in turn through
 * claim(), and only looks at the rest once one is refused, so that its exception can list them. A
 * claim counts as ours when its bound object is equivalent to reference_; release() relies on that
 * test to leave others' claims alone. claimed_ records what was bound and is what release(),
 * called on failure and by the destructor, works through.
 */
#include "chainrun/name_claims.h"

#include <algorithm>
#include <stdexcept>

#include "framework/name_holder.h"

namespace chainrun {

namespace {

// How often a claim is tried when its holder keeps changing (claims of
// launchers that were killed, taken over by others).
constexpr int kClaimAttempts = 5;

CosNaming::Name claim_name(const std::string& usage_name) {
  CosNaming::Name name;
  name.length(1);
  name[0].id = usage_name.c_str();
  name[0].kind = NameClaims::kKind;
  return name;
}

CORBA::Object_ptr claim_holder(CosNaming::NamingContext_ptr context, const std::string& name) {
  try {
    return context->resolve(claim_name(name));
  } catch (const CosNaming::NamingContext::NotFound&) {
    return CORBA::Object::_nil();
  }
}

}  // namespace

NameClaims::NameClaims(CosNaming::NamingContext_ptr context, std::vector<std::string> usage_names,
                       const std::string& naming)
    : context_(CosNaming::NamingContext::_duplicate(context)),
      token_(new Token),
      reference_(token_.reference()) {
  std::sort(usage_names.begin(), usage_names.end());
  // std::unique drops only adjacent duplicates, so the sort comes first. A repeated name would
  // meet our own claim and be refused.
  usage_names.erase(std::unique(usage_names.begin(), usage_names.end()), usage_names.end());
  std::string taken;
  for (const auto& name : usage_names) {
    // Once one name is found taken, the rest are only looked at, so that the
    // message names every one.
    if (taken.empty()) {
      if (claim(name)) continue;
      const std::string holder = claimed_by_another(name);
      taken = holder.empty() ? name + " (its claim keeps changing holders)" : holder;
    } else if (const std::string holder = claimed_by_another(name); !holder.empty()) {
      taken += ", " + holder;
    }
  }
  if (taken.empty()) return;
  // A constructor that throws gets no destructor call, so the claims already bound are undone
  // here.
  release();
  throw std::runtime_error("usage names being claimed in " + naming +
                           " by another launcher: " + taken + "; giving way, nothing launched");
}

NameClaims::~NameClaims() {
  try {
    release();
  } catch (...) {
    // The naming service is gone: so are the claims.
  }
}

bool NameClaims::claim(const std::string& name) {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    try {
      context_->bind(claim_name(name), reference_);
      claimed_.push_back(name);
      return true;
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
    }
    CORBA::Object_var holder = claim_holder(context_, name);
    if (CORBA::is_nil(holder)) continue;  // given up meanwhile
    // A holder that exists but does not answer still counts as holding the name; only kGone lets
    // the loop unbind it and try again.
    if (scaSupport::probe_holder(holder) != scaSupport::Holder::kGone) return false;
    try {
      context_->unbind(claim_name(name));  // left by a launcher that is gone
    } catch (const CosNaming::NamingContext::NotFound&) {
    }
  }
  return false;
}

std::string NameClaims::claimed_by_another(const std::string& name) {
  CORBA::Object_var holder = claim_holder(context_, name);
  if (CORBA::is_nil(holder) || holder->_is_equivalent(reference_)) return {};
  const scaSupport::Holder state = scaSupport::probe_holder(holder);
  if (state == scaSupport::Holder::kGone) return {};
  return name + " (by a launcher at " + scaSupport::endpoint_text(holder) +
         (state == scaSupport::Holder::kLive ? "" : " that does not answer") + ")";
}

void NameClaims::release() {
  for (const auto& name : claimed_) {
    CORBA::Object_var holder = claim_holder(context_, name);
    if (CORBA::is_nil(holder) || !holder->_is_equivalent(reference_)) continue;
    try {
      context_->unbind(claim_name(name));
    } catch (const CosNaming::NamingContext::NotFound&) {
    }
  }
  // After this a second call, such as the destructor's, finds nothing to do.
  claimed_.clear();
}

}  // namespace chainrun
