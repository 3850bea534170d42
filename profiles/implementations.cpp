/*
 * Picks the first implementation in list order whose processor and OS constraints both hold, and
 * words those constraints for messages. Matching and wording share one rule: an empty list of
 * names means no constraint.
 */
#include "profiles/implementations.h"

#include <algorithm>

namespace profiles {

namespace {

// Names are compared exactly, including case.
bool named_or_any(const std::vector<std::string>& names, const std::string& name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names, const char* none) {
  if (names.empty()) return none;
  std::string text;
  // The separator goes in front of every name but the first: {"x86", "x86_64"} gives "x86 or
  // x86_64".
  for (const auto& name : names) text += (text.empty() ? "" : " or ") + name;
  return text;
}

}  // namespace

bool Implementation::runs_on(const std::string& processor, const std::string& os) const {
  return named_or_any(processors, processor) && named_or_any(os_names, os);
}

std::string Implementation::needs() const {
  return joined(processors, "any processor") + " " + joined(os_names, "any OS");
}

// The result points into the caller's vector, so it is valid only while that vector lives and is
// not changed.
const Implementation* implementation_for(const std::vector<Implementation>& implementations,
                                         const std::string& processor, const std::string& os) {
  for (const auto& implementation : implementations)
    if (implementation.runs_on(processor, os)) return &implementation;
  return nullptr;
}

// An empty vector gives an empty text, unlike an implementation without constraints, which gives
// "any processor any OS".
std::string needs_text(const std::vector<Implementation>& implementations) {
  std::string text;
  for (const auto& implementation : implementations)
    text += (text.empty() ? "" : " or ") + implementation.needs();
  return text;
}

}  // namespace profiles
