/*
 * Builds the listing in two passes, waveforms first and then components, and prints it. Each pass
 * gathers the matching files of a folder in sorted order, drops those whose key an earlier folder
 * already gave, and turns each one left into a line by loading its profile. A profile that fails
 * to load becomes a fault line, so one broken file does not end the listing.
 */
#include "chainrun/domain_listing.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "chainrun/domain_choice.h"
#include "profiles/domain_profiles.h"
#include "support/line_output.h"

namespace chainrun {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSadSuffix = ".sad.xml";
constexpr std::string_view kSpdSuffix = ".spd.xml";

// The entries of folder that pass keep, sorted by name; none when it cannot be read.
template <class Keep>
std::vector<fs::path> entries(const fs::path& folder, Keep&& keep) {
  std::vector<fs::path> found;
  std::error_code error;
  // The error code overloads don't throw: a folder that is missing gives an empty list, and a
  // failure midway ends the loop with the entries found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (keep(*it)) found.push_back(it->path());
  // Directory order is unspecified; sorting keeps the listing the same from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

bool named_with(const fs::directory_entry& entry, std::string_view suffix) {
  std::error_code error;
  const std::string name = entry.path().filename().string();
  // Strictly longer than the suffix, so a file called just ".sad.xml" is left out and
  // waveform_line always has a name left after cutting the suffix off.
  return name.size() > suffix.size() && name.ends_with(suffix) && entry.is_regular_file(error);
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

std::string value_range(const profiles::PropertyDefinition& p) {
  if (p.is_text) return p.name + "=\"" + p.text + "\" (string)";
  // A number with value 3 and limits 0 and 10 reads "gain=3 [0..10]"; a read-only one shows no
  // limits.
  std::string text = p.name + "=" + std::to_string(p.value);
  if (p.readonly) return text + " (read-only)";
  return text + " [" + std::to_string(p.lowest) + ".." + std::to_string(p.highest) + "]";
}

std::string waveform_line(const fs::path& sad, const profiles::DomainRoots& roots) {
  const std::string name = sad.filename().string();
  std::string line =
      "waveform  " + name.substr(0, name.size() - kSadSuffix.size()) + "  " + sad.string() + "  ";
  try {
    const profiles::Assembly assembly = profiles::load_assembly(sad, roots);
    std::vector<std::string> components, connections, properties;
    for (const auto& instance : assembly.instances) {
      components.push_back(instance.usage_name + " (" + instance.package.name + ")");
      for (const auto& value : instance.overridden())
        properties.push_back(
            instance.usage_name + "." + instance.package.find_property(value.id)->name + "=" +
            (value.text ? "\"" + *value.text + "\"" : std::to_string(value.value)));
    }
    // Both lookups are used unchecked: each end of a connection has to name an instance of the
    // assembly.
    for (const auto& c : assembly.connections) {
      const auto* from = assembly.find_instance(c.uses.instance_id);
      const auto* to = assembly.find_instance(c.provides.instance_id);
      connections.push_back(from->usage_name + "." + c.uses.port + " -> " + to->usage_name + "." +
                            c.provides.port);
    }
    return line + "components: " + joined(components) + "  connections: " + joined(connections) +
           "  properties: " + joined(properties);
  } catch (const std::exception& error) {
    return line + "fault: " + error.what();
  }
}

std::string component_line(const fs::path& spd, const fs::path& root,
                           const profiles::DomainRoots& roots) {
  const std::string slash_name = "/" + spd.lexically_relative(root).string();
  try {
    const profiles::ComponentPackage package = profiles::load_component_package(spd, root, roots);
    std::vector<std::string> ports, properties;
    for (const auto& port : package.ports)
      ports.push_back(port.name + " (" + (port.uses ? "uses " : "provides ") + port.repid + ")");
    for (const auto& property : package.properties) properties.push_back(value_range(property));
    return "component  " + package.name + "  " + slash_name + "  " + spd.string() +
           "  ports: " + joined(ports) + "  properties: " + joined(properties);
  } catch (const std::exception& error) {
    return "component  ?  " + slash_name + "  " + spd.string() + "  fault: " + error.what();
  }
}

// The SPDs of one root: NAME/profile/*.spd.xml and NAME/*.spd.xml.
std::vector<fs::path> packages_in(const fs::path& root) {
  std::vector<fs::path> found;
  const auto folders = entries(root, [](const fs::directory_entry& entry) {
    std::error_code error;
    // Follows links, so a linked folder passes here and its files are judged by where they really
    // lie, below.
    return entry.path().filename().string().front() != '.' && entry.is_directory(error);
  });
  for (const auto& folder : folders)
    for (const fs::path& place : {folder / "profile", folder})
      for (auto& spd : entries(place, [](const auto& e) { return named_with(e, kSpdSuffix); })) {
        // Set while the first operand of the test is evaluated, hence read after it; a path that
        // cannot be resolved is dropped.
        std::error_code error;
        // Only what a '/'-name would find: a link out of the root is not the root's.
        if (profiles::lies_inside(fs::weakly_canonical(spd, error), root) && !error)
          found.push_back(std::move(spd));
      }
  return found;
}

}  // namespace

std::vector<std::string> domain_listing(const profiles::DomainRoots& roots,
                                        const profiles::ProfileSearch& waveforms) {
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const auto& place : waveforms.places()) {
    // The key is the file name alone, taken before loading: a broken waveform in an earlier folder
    // still hides a good one of that name later.
    for (const auto& sad : entries(place.folder / "waveforms",
                                   [](const auto& e) { return named_with(e, kSadSuffix); }))
      if (seen.insert(sad.filename().string()).second) lines.push_back(waveform_line(sad, roots));
  }
  seen.clear();
  for (const auto& place : roots.places()) {
    std::error_code error;
    // Resolved first because packages_in compares resolved file paths with it, and the '/'-names
    // are cut relative to it.
    const fs::path root = fs::weakly_canonical(place.folder, error);
    if (error) continue;
    for (const auto& spd : packages_in(root))
      if (seen.insert(spd.lexically_relative(root).string()).second)
        lines.push_back(component_line(spd, root, roots));
  }
  return lines;
}

int list_domain(const Options& options) {
  bool written = true;
  // The write stands before "&& written" so that it still runs after an earlier line failed; the
  // other way round, the first failure would skip the rest.
  for (const auto& line : domain_listing(domain_roots(options), waveform_search(options)))
    written = support::write_out_line(line) && written;
  return written ? 0 : 1;
}

}  // namespace chainrun
