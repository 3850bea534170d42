#include "host/component_help.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/version.h"

namespace host {

namespace {

// Left column width of the option-like lists, so help2man keeps them as tables.
constexpr std::size_t kColumn = 20;
// Lines end before this column, so that the text fits an 80-column terminal.
constexpr std::size_t kWidth = 80;

// "  left" padded to the column, then right filled word by word into lines that
// end before kWidth, each further line indented to the column (help2man joins
// them back into one paragraph). A word too long for a line gets one of its own.
std::string row(const std::string& left, const std::string& right) {
  std::string line = "  " + left;
  line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : std::string("  ");
  const std::size_t start = line.size();
  std::string text;
  std::size_t at = 0;
  while (at < right.size()) {
    const std::size_t end = std::min(right.find(' ', at), right.size());
    const std::string word = right.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (line.size() > start && line.size() + 1 + word.size() >= kWidth) {
      text += line + "\n";
      line = std::string(kColumn, ' ');
    } else if (line.size() > start) {
      line += ' ';
    }
    line += word;
  }
  return text + line + "\n";
}

// One property as sentences: what it is, its default and range with its
// units, and its id.
std::string property_text(const sca::PropertyDescriptor& p) {
  std::string text = p.description;
  if (!text.empty() && text.back() != '.') text += '.';
  text += " Default " + std::to_string(p.initial) + ", from " + std::to_string(p.lowest) + " to " +
          std::to_string(p.highest);
  if (*p.units != '\0') text += std::string(" (") + p.units + ")";
  return text + ".";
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
    text += row(p.name, property_text(p));
    text += row("", std::string("Id: ") + p.id);
  }
  return text +
         "configure also takes other CORBA numeric types (long, double, octet, ...)\n"
         "holding a whole number in the property's range.\n";
}

// Lost diagnostic lines are counted on standard error but leave the status
// alone; lost product lines fail the run.
std::string exit_status_section(const ComponentHelp& help) {
  const bool diagnostics = help.output == StandardOutput::diagnostics;
  return "Exit status:\n" +
         row("0", std::string("released by releaseObject or SIGINT, SIGTERM, SIGHUP; also "
                              "after --help and --version") +
                      (diagnostics ? " (lines of standard output that could not be written "
                                     "are counted on standard error)"
                                   : "")) +
         row("1", std::string("the ORB or the naming service failed (no answer within 5 s "
                              "counts), ") +
                      (diagnostics ? "or a live component holds <usage name>"
                                   : "a live component holds <usage name>, or lines of "
                                     "standard output could not be written") +
                      " (one line on standard error)") +
         row("255", "wrong argument count (after the usage line)");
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
         row("ORBInitRef",
             "where the naming service is, e.g. NameService=corbaloc::127.0.0.1:2809/NameService "
             "(or InitRef in omniORB's configuration file)") +
         row("ORBendPoint",
             "the address to serve on, e.g. giop:tcp:10.0.0.2: (default: loopback only)") +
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
