// chainscope: watches a uses port of a running chain live in a browser.
#include "chainscope/options.h"
#include "chainscope/scope.h"
#include "framework/tool_main.h"
#include "support/line_output.h"
#include "support/stop_signals.h"

int main(int argc, char* argv[]) {
  sca::tool_main("chainscope", [&](sca::ToolEntry& entry) {
    const chainscope::Options options = chainscope::parse_options(argc, argv);
    if (options.help) return entry.print(chainscope::help_text());
    if (options.version) return entry.print_version();
    support::block_stop_signals();  // before the ORB's threads, so that none of them takes one
    support::record_stop_signals();
    entry.start_orb();
    chainscope::Scope scope(options);
    support::write_out_line("chainscope: " + scope.url());
    if (options.listen_host != "127.0.0.1" && options.listen_host != "localhost" &&
        options.listen_host != "::1")
      support::write_error_line("chainscope: serving on " + options.listen_host +
                                ": whoever can reach it and has the URL can steer the chain");
    scope.run(support::stop_signal);
    return 0;
  });
}
