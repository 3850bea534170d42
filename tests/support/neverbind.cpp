// A program that starts and never binds: a component that hangs at start-up.
#include <unistd.h>

int main() {
  for (;;) pause();
}
