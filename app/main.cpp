// Process entry of the Kelvantor runtime.
#include <cstdio>

#include "kelvantor_version.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("%s %s\n", KELVANTOR_NAME, KELVANTOR_VERSION);
  return 0;
}
