// Forwarding to a built program of this title: the build host's own one-shot
// options and the hand-over to a program that was generated and built for
// the title.
#pragma once

extern "C" {

// Returns when nothing was forwarded. This build carries no build host, so
// there is never a built program to hand over to, and its one-shot options
// are left to the command line scan (which ignores them).
void psx_game_codegen_forward_if_built(int argc, char **argv);

}  // extern "C"
