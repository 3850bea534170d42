/*
 * Runs the bitfeed servant through the shared component runner and returns its result.
 */
#include "bitfeed/bitfeed.h"
#include "bitfeed/help.h"
#include "host/component_main.h"

int main(int argc, char* argv[]) {
  return host::run_component<bitfeed_i>(argc, argv, bitfeed::kHelp);
}
