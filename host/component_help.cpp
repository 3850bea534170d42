#include "host/component_help.h"

#include <cstdio>
#include <cstring>

#include "framework/version.h"

namespace host {

namespace {

// Left column width of the option-like lists, so help2man keeps them as tables.
constexpr std::size_t kColumn = 20;

std::string row(const std::string& left, const std::string& right) {
  std::string line = "  " + left;
  line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : std::string("  ");
  return line + right + "\n";
}

std::string ports_section(const ComponentHelp& help) {
  if (help.ports.empty()) return "Ports:\n  none\n";
  std::string text = "Ports:\n";
  for (const auto& port : help.ports)
    text += row(port.name, std::string(port.direction) + " " + port.repid + "; " + port.carries);
  return text;
}

std::string properties_section(const ComponentHelp& help) {
  if (help.properties.empty()) return "Properties:\n  none\n";
  std::string text = "Properties (each a short, set with configure, read with query):\n";
  for (const auto& p : help.properties) {
    text += row(p.name, std::string(p.description) + "; default " + std::to_string(p.initial) +
                            ", " + std::to_string(p.lowest) + " to " + std::to_string(p.highest) +
                            (*p.units != '\0' ? std::string(" ") + p.units : std::string()));
    text += row("", std::string("id ") + p.id);
  }
  return text;
}

// Lost diagnostic lines are counted on standard error but leave the status
// alone; lost product lines fail the run.
std::string exit_status_section(const ComponentHelp& help) {
  std::string text = "Exit status:\n";
  text += row("0", "released by releaseObject or SIGINT, SIGTERM, SIGHUP; also after");
  text += row("", "--help and --version");
  if (help.output == StandardOutput::diagnostics) {
    text += row("", "(lines of standard output that could not be written are counted");
    text += row("", "on standard error)");
  }
  text += row("1", "the ORB or the naming service failed (no answer within 5 s counts),");
  if (help.output == StandardOutput::product) {
    text += row("", "a live component holds <usage name>, or lines of standard output");
    text += row("", "could not be written (one line on standard error)");
  } else {
    text += row("", "or a live component holds <usage name> (one line on standard error)");
  }
  return text + row("255", "wrong argument count (after the usage line)");
}

}  // namespace

std::string help_text(const ComponentHelp& help) {
  const std::string name = help.name;
  return "Usage: " + name + " <id> <usage name>\n" +  //
         "  or:  " + name + " --help | --version\n" + help.summary + "\n" +
         "Binds its CF::Resource under <usage name> in the CORBA naming service, serves\n"
         "initialize, configure, query, getPort, start, stop and releaseObject, and ends\n"
         "after releaseObject, or on SIGINT, SIGTERM or SIGHUP as after it. A deployer\n"
         "such as chainrun starts it with its component instantiation id and usage name.\n"
         "\n" +
         ports_section(help) + "\n" + properties_section(help) + "\n" + "Environment:\n" +
         row("ORBInitRef", "where the naming service is, e.g.") +
         row("", "NameService=corbaloc::127.0.0.1:2809/NameService") +
         row("", "(or InitRef in omniORB's configuration file)") +
         row("ORBendPoint", "the address to serve on, e.g. giop:tcp:10.0.0.2:") +
         row("", "(default: loopback only)") +
         row("SCA_DEBUG_LEVEL", "3 or more: a trace line per operation (default 0)") + "\n" +
         exit_status_section(help) +
         "\n"
         "Options:\n" +
         row("--help", "print this text and exit") +
         row("--version", "print the version and the omniORB version and exit");
}

bool answer_help_or_version(int argc, char* argv[], const ComponentHelp& help) {
  if (argc != 2) return false;
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0) {
    text = help_text(help);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    text = sca::version_text(help.name);
  } else {
    return false;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace host
