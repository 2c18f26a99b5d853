// Forwarding to a built program of this title.
#include "modules/codegen_forward.h"

extern "C" {

void psx_game_codegen_forward_if_built(int argc, char **argv) {
  (void)argc;
  (void)argv;
}

}  // extern "C"
