/*
 * Turns the raw arguments of an execute call into a LaunchRequest or throws ExecuteFail at the
 * first problem. checked_request runs the checks in order: program name, options, parameter ids,
 * then the two parameter values. Text from the caller goes through shown before it is quoted in a
 * message, so that it stays printable and short.
 */
#include "chainnode/execute_checks.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "framework/execute_parameters.h"
#include "profiles/component_programs.h"

namespace chainnode {

namespace {

[[noreturn]] void refuse(CF::ErrorNumberType number, const std::string& why) {
  throw CF::ExecutableDevice::ExecuteFail(number, why.c_str());
}

std::string checked_program(const std::string& name, const std::filesystem::path& programs) {
  // Must come before the path is built below: a name with a slash could lead out of programs, and
  // joining an absolute path would replace the directory altogether.
  if (name.find('/') != std::string::npos)
    refuse(CF::CF_EINVAL, "\"" + shown(name) +
                              "\" is a path: execute takes the plain name of a component program");
  if (!profiles::is_component_program(name))
    refuse(CF::CF_ENOENT, "\"" + shown(name) + "\" is not a component program of this node (" +
                              profiles::component_program_list() + ")");
  const auto path = programs / name;
  // Fails both for a missing file and for one this process may not execute.
  if (::access(path.c_str(), X_OK) != 0)
    refuse(CF::CF_ENOENT, name + " is not installed beside chainnode (no " + path.string() + ")");
  return name;
}

// The string value of parameter id, checked as a program argument.
std::string string_parameter(const CF::Properties& parameters, const char* id) {
  std::optional<std::string> value;
  // The loop goes on after a match so that a second parameter with the same id is found and
  // refused, instead of one value silently winning.
  for (CORBA::ULong i = 0; i < parameters.length(); ++i) {
    if (std::string_view(parameters[i].id.in()) != id) continue;
    if (value) refuse(CF::CF_EINVAL, std::string("parameter ") + id + " is given twice");
    const char* text = nullptr;
    if (!(parameters[i].value >>= text))
      refuse(CF::CF_EINVAL, std::string("parameter ") + id + " must be a string");
    value = text;
  }
  // Only an absent parameter counts as missing; one given as an empty string goes on to
  // argument_problem.
  if (!value) refuse(CF::CF_EINVAL, std::string("parameter ") + id + " is missing");
  if (const std::string problem = argument_problem(*value); !problem.empty())
    refuse(CF::CF_EINVAL, std::string(id) + " \"" + shown(*value) + "\" " + problem);
  return *value;
}

// Runs before the values are read, so a misspelt id is reported as unknown and not as the right
// one missing.
void check_parameter_ids(const CF::Properties& parameters) {
  for (CORBA::ULong i = 0; i < parameters.length(); ++i) {
    const std::string_view id = parameters[i].id.in();
    if (id != sca::kComponentIdentifierParameter && id != sca::kNameBindingParameter)
      refuse(CF::CF_EINVAL, "unknown parameter \"" + shown(id) + "\" (this node takes " +
                                sca::kComponentIdentifierParameter + " and " +
                                sca::kNameBindingParameter + ")");
  }
}

}  // namespace

std::string argument_problem(std::string_view text) {
  return profiles::program_argument_problem(text);
}

// A newline becomes \x0a, and a text of 70 bytes gives its first 64 followed by "... (70
// characters)". The limit applies before escaping, so the result can be up to four times as long,
// plus the note.
std::string shown(std::string_view text) {
  constexpr std::size_t kShownLength = 64;
  std::string out;
  for (const char c : text.substr(0, kShownLength)) {
    if (c >= 0x20 && c <= 0x7e) {
      out += c;
    } else {
      char escaped[8];
      // Without the cast, a byte such as 0xff would be sign-extended where char is signed and
      // print as more than two digits.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  if (text.size() > kShownLength) out += "... (" + std::to_string(text.size()) + " characters)";
  return out;
}

// The name must not be null, since it is converted to a std::string. Nothing is started here; the
// caller gets a request whose fields have all passed.
LaunchRequest checked_request(const char* name, const CF::Properties& options,
                              const CF::Properties& parameters,
                              const std::filesystem::path& programs) {
  LaunchRequest request;
  request.program = checked_program(name, programs);
  if (options.length() != 0)
    refuse(CF::CF_EINVAL, "execute options are not supported (got \"" + shown(options[0].id.in()) +
                              "\"); pass none");
  check_parameter_ids(parameters);
  request.identifier = string_parameter(parameters, sca::kComponentIdentifierParameter);
  request.usage_name = string_parameter(parameters, sca::kNameBindingParameter);
  return request;
}

}  // namespace chainnode
