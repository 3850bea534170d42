#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The domain roots: the folders a name that begins with '/' in a profile
// (`/wavemold/profile/wavemold.spd.xml`) is a name in, searched in order, the
// first that holds the file winning. Such a name never reaches outside its
// root: it is not a path of the host, and it may not climb with "..".
namespace profiles {

// The environment variable of extra domain roots, separated by ':'.
inline constexpr const char* kDomainVariable = "SCACHAIN_DOMAIN";

struct SearchPlace {
  std::filesystem::path folder;
  std::string origin;  // why it is searched, for messages
};

class DomainRoots {
 public:
  explicit DomainRoots(std::vector<SearchPlace> roots) : roots_(std::move(roots)) {}

  // The tools' domain roots: each of given_roots (--domain), then each folder
  // of domain_variable (the value of SCACHAIN_DOMAIN, may be null), then the
  // profiles installed beside the running program, then the source tree it was
  // built from (when the build records one). Folders given first win, so a
  // domain of one's own can stand in for an installed component.
  static DomainRoots standard(const char* domain_variable,
                              const std::vector<std::filesystem::path>& given_roots);

  // Why name cannot be a name in a domain root (it does not begin with '/',
  // it holds a ".." component or nothing after the '/'), or empty when it can.
  static std::string name_problem(std::string_view name);

  struct Found {
    std::filesystem::path file;  // canonical
    std::filesystem::path root;  // canonical: the root that holds it
  };
  // The file the '/'-name stands for in the first root that holds it as a
  // regular file inside that root; nullopt when none does. The name must have
  // no name_problem.
  std::optional<Found> find(std::string_view name) const;

  // "A (why), B (why)", or "no folder", for messages.
  std::string searched() const;

  const std::vector<SearchPlace>& places() const { return roots_; }

 private:
  std::vector<SearchPlace> roots_;
};

// path (canonical) is root (canonical) itself or below it.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The folders of a ':'-separated list, empty entries left out, each with origin.
std::vector<SearchPlace> folders_of(const char* list, const std::string& origin);

}  // namespace profiles
