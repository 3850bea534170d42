/*
 * Builds an ordered list of folders and resolves '/'-names against it. DomainRoots::standard
 * assembles the list, with folders_of splitting the ':'-separated part, and find walks it in that
 * order. find resolves links in both the root and the candidate before lies_inside compares them,
 * so the comparison is between real locations. name_problem is the check to run on a name before
 * find.
 */
#include "profiles/domain_roots.h"

#include <algorithm>
#include <iterator>

#include "support/paths.h"

// Set by the build: the installed profiles relative to the installed programs,
// and the source tree (empty when the build is for a package).
#ifndef CHAIN_INSTALLED_PROFILES
#error "CHAIN_INSTALLED_PROFILES must name the installed profiles relative to the programs"
#endif
#ifndef CHAIN_SOURCE_PROFILES
#define CHAIN_SOURCE_PROFILES ""
#endif

namespace profiles {

namespace fs = std::filesystem;

// Compares whole components, not characters: /a/bc is outside /a/b, because "bc" differs from "b"
// before root is used up. A root written "/a/" ends in an empty component, which the second test
// accepts as matched.
bool lies_inside(const fs::path& path, const fs::path& root) {
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() || (std::next(r) == root.end() && r->empty());  // root may end in '/'
}

std::vector<SearchPlace> folders_of(const char* list, const std::string& origin) {
  std::vector<SearchPlace> folders;
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Without a colon, find gives npos and substr takes all that is left. "a::b:" yields a and b;
    // the empty entry between the colons is dropped.
    if (const auto folder = rest.substr(0, colon); !folder.empty())
      folders.push_back({fs::path(folder), origin});
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

DomainRoots DomainRoots::standard(const char* domain_variable,
                                  const std::vector<fs::path>& given_roots) {
  std::vector<SearchPlace> roots;
  for (const auto& folder : given_roots) roots.push_back({folder, "--domain"});
  for (auto& place : folders_of(domain_variable, kDomainVariable))
    roots.push_back(std::move(place));
  // lexically_normal folds ".." by text alone, without touching the disk, so messages show a plain
  // path.
  roots.push_back({(support::own_directory() / CHAIN_INSTALLED_PROFILES).lexically_normal(),
                   "installed with the program"});
  if (const std::string_view source = CHAIN_SOURCE_PROFILES; !source.empty())
    roots.push_back({fs::path(source), "source tree of this build"});
  return DomainRoots(std::move(roots));
}

std::string DomainRoots::name_problem(std::string_view name) {
  if (name.empty() || name.front() != '/') return "does not begin with '/'";
  bool names_something = false;
  // "/a/../b" is refused although it would stay inside, and "/." is refused because "." names
  // nothing.
  for (const auto& part : fs::path(name).relative_path()) {
    if (part == "..") return "climbs out of the domain root with \"..\"";
    if (!part.empty() && part != ".") names_something = true;
  }
  if (!names_something) return "names no file after the '/'";
  return {};
}

std::optional<DomainRoots::Found> DomainRoots::find(std::string_view name) const {
  // The leading '/' has to go: joining an absolute path to root would discard root and search the
  // host's own tree.
  const fs::path inside_root = fs::path(name).relative_path();
  for (const auto& place : roots_) {
    std::error_code error;
    const fs::path root = fs::weakly_canonical(place.folder, error);
    // A root that cannot be resolved is skipped, so one bad folder does not hide the later ones.
    if (error) continue;
    const fs::path candidate = fs::weakly_canonical(root / inside_root, error);
    // A link that leads out of the root is not the root's file.
    if (error || !lies_inside(candidate, root) || !fs::is_regular_file(candidate, error)) continue;
    return Found{candidate, root};
  }
  return std::nullopt;
}

std::string DomainRoots::searched() const {
  std::string list;
  for (const auto& place : roots_) {
    if (!list.empty()) list += ", ";
    list += place.folder.string() + " (" + place.origin + ")";
  }
  return list.empty() ? "no folder" : list;
}

}  // namespace profiles
