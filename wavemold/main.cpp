/*
 * Runs wavemold_i under the component host, whose result becomes the exit status.
 */
#include "host/component_main.h"
#include "wavemold/help.h"
#include "wavemold/wavemold.h"

int main(int argc, char* argv[]) {
  return host::run_component<wavemold_i>(argc, argv, wavemold::kHelp);
}
