/*
 * Runs zmqbits_i as a process through host::run_component, with its help.
 */
#include "host/component_main.h"
#include "zmqbits/help.h"
#include "zmqbits/zmqbits.h"

int main(int argc, char* argv[]) {
  return host::run_component<zmqbits_i>(argc, argv, zmqbits::kHelp);
}
