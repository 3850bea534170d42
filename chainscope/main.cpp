// chainscope: watches a uses port of a running chain live in a browser.
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "chainscope/options.h"
#include "chainscope/scope.h"
#include "framework/corba_error.h"
#include "framework/orb.h"
#include "framework/version.h"
#include "support/line_output.h"
#include "support/stop_flag.h"

namespace {

int fail(const std::string& what) {
  support::write_error_line("chainscope: " + what);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  chainscope::Options options;
  try {
    options = chainscope::parse_options(argc, argv);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  if (options.help || options.version) {
    std::fputs(options.help ? chainscope::kHelp : sca::version_text("chainscope").c_str(), stdout);
    return 0;
  }
  support::install_stop_flag();
  int status = 0;
  try {
    new scaSupport::ORB;  // the process's ORB, for the rest of its life
    chainscope::Scope scope(options);
    support::write_out_line("chainscope: " + scope.url());
    if (options.listen_host != "127.0.0.1" && options.listen_host != "localhost" &&
        options.listen_host != "::1")
      support::write_error_line("chainscope: serving on " + options.listen_host +
                                ": whoever can reach it and has the URL can steer the chain");
    scope.run(support::stop_signal);
  } catch (const CORBA::Exception& error) {
    status = fail("CORBA exception " + sca::describe(error));
  } catch (const std::exception& error) {
    status = fail(error.what());
  }
  // Skip static destructors: the ORB's threads may still be about.
  std::fflush(stdout);
  std::_Exit(status);
}
