#include "host/component_main.h"
#include "sigmfsource/help.h"
#include "sigmfsource/sigmfsource.h"

int main(int argc, char* argv[]) {
  return host::run_component<sigmfsource_i>(argc, argv, sigmfsource::kHelp);
}
