/*
 * Runs a tool's body between preparing the standard streams and ending the process. The body runs
 * inside guarded, which turns the exceptions it handles into an error line and status 1, and that
 * status goes to end_tool. The prefix is read only when a failure is reported, so one set by the
 * body is used.
 */
#include "framework/tool_main.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "framework/corba_error.h"
#include "framework/orb.h"
#include "framework/version.h"
#include "support/line_output.h"
#include "support/standard_streams.h"

namespace sca {

namespace {

[[noreturn]] void end_tool(int status) {
  // _Exit does not flush stdio, so text still buffered would be lost without this.
  std::fflush(stdout);
  std::_Exit(status);
}

int failed(const std::string& prefix, const std::string& what) {
  support::write_error_line(prefix + ": " + what);
  return 1;
}

// Runs body with every exception said in one line.
int guarded(ToolEntry& entry, const std::function<int(ToolEntry&)>& body) {
  try {
    return body(entry);
  } catch (const scaSupport::NamingError& error) {
    return failed(entry.prefix(), error.what());
  } catch (const CORBA::TRANSIENT& error) {
    // TRANSIENT is itself a CORBA::Exception, so its handler must stay ahead of the general one or
    // the hint is lost.
    return failed(entry.prefix(), describe(error) +
                                      ": a CORBA peer could not be reached (is omniNames "
                                      "running, and the address right?)");
  } catch (const CORBA::Exception& error) {
    return failed(entry.prefix(), "CORBA exception " + describe(error));
  } catch (const omniORB::fatalException& error) {
    return failed(entry.prefix(), std::string("omniORB fatal error at ") + error.file() + ":" +
                                      std::to_string(error.line()) + ": " + error.errmsg());
  } catch (const std::exception& error) {
    return failed(entry.prefix(), error.what());
  }
}

}  // namespace

scaSupport::ORB& ToolEntry::start_orb() { return *new scaSupport::ORB; }

int ToolEntry::print(const std::string& text) const {
  // A write error may show only when the buffer is emptied, so the flush is checked too.
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  return failed(prefix_, "cannot write standard output");
}

int ToolEntry::print_version() const { return print(version_text(program_.c_str())); }

void tool_main(const char* program, const std::function<int(ToolEntry&)>& body) {
  support::ensure_standard_streams();
  ToolEntry entry(program);
  end_tool(guarded(entry, body));
}

}  // namespace sca
