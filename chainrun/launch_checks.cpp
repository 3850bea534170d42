#include "chainrun/launch_checks.h"

#include <stdexcept>
#include <string>

#include "profiles/component_programs.h"

namespace chainrun {

namespace {

// At most this much of a refused name is quoted, so that a name of a
// megabyte gives a line that can still be read. The line itself is escaped
// where it is written, so the name is quoted as it stands.
constexpr std::size_t kQuotedLength = 60;

std::string quoted(const std::string& text) {
  std::string shown = text.substr(0, kQuotedLength);
  if (text.size() > kQuotedLength) shown += "...";
  return "\"" + shown + "\"";
}

void check_argument(const profiles::ComponentInstance& instance, const char* what,
                    const std::string& value) {
  if (const std::string problem = profiles::program_argument_problem(value); !problem.empty())
    throw std::invalid_argument(std::string(what) + " " + quoted(value) + " (a " +
                                instance.package.name + ") " + problem +
                                ": not a name to give a component program");
}

}  // namespace

void check_launchable(const profiles::Assembly& assembly, bool launching) {
  for (const auto& instance : assembly.instances) {
    check_argument(instance, "instantiation id", instance.id);
    check_argument(instance, "usage name", instance.usage_name);
    if (!launching) continue;
    for (const auto& implementation : instance.package.implementations)
      if (!profiles::is_component_program(implementation.executable))
        throw std::invalid_argument(instance.usage_name + ": the executable " +
                                    quoted(implementation.executable) +
                                    " is not a component program of the domain (" +
                                    profiles::component_program_list() + "): not launched");
  }
}

}  // namespace chainrun
