#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "profiles/domain_roots.h"

// Where the tools look for domain profiles: folders that hold waveforms/ (the
// SADs) and one folder per component (its SPD, SCD and PRF), searched in order.
namespace profiles {

// The environment variable of extra profile folders, separated by ':'.
inline constexpr const char* kProfilePathVariable = "SCACHAIN_PROFILE_PATH";

// No searched folder holds the profile; what() names it and every folder searched.
class ProfileNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ProfileSearch {
 public:
  explicit ProfileSearch(std::vector<SearchPlace> places) : places_(std::move(places)) {}

  // The tools' search path: the profiles installed beside the running program,
  // then the source tree it was built from (when the build records one), then
  // each folder of path_variable (the value of SCACHAIN_PROFILE_PATH, may be
  // null), then each of given_folders (--profiles).
  static ProfileSearch standard(const char* path_variable,
                                const std::vector<std::filesystem::path>& given_folders);
  // The same with the domain roots in their order first (--domain and
  // SCACHAIN_DOMAIN folders before the installed profiles and the source
  // tree), so that a waveform of one's own domain is found by name too.
  static ProfileSearch standard(const DomainRoots& roots, const char* path_variable,
                                const std::vector<std::filesystem::path>& given_folders);

  // The first place holding relative_name. Throws ProfileNotFound.
  std::filesystem::path find(const std::filesystem::path& relative_name) const;

  // The SAD to run: name_or_path itself when it is a file or holds a '/';
  // otherwise the waveform of that name, waveforms/NAME.sad.xml (or
  // waveforms/NAME when it already ends in .sad.xml). Throws ProfileNotFound.
  std::filesystem::path find_waveform(const std::string& name_or_path) const;

  const std::vector<SearchPlace>& places() const { return places_; }

 private:
  std::vector<SearchPlace> places_;
};

}  // namespace profiles
