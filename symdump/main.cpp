/*
 * Hands the whole process to host::run_component, with symdump_i as the component.
 */
#include "host/component_main.h"
#include "symdump/help.h"
#include "symdump/symdump.h"

int main(int argc, char* argv[]) {
  return host::run_component<symdump_i>(argc, argv, symdump::kHelp);
}
