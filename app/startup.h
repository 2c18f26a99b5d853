// Process entry: the start-up sequence from the command line to the point
// where the guest machine is created, with the one-shot modes and every
// start refusal on the way.
#pragma once

#include <string>

extern int g_main_argc;
extern char **g_main_argv;

// The whole run of the program; returns the process exit status.
int kelvantor_main(int argc, char **argv);

// The program's fixed build identity: 64 lower-case hexadecimal digits.
std::string kelvantor_build_identity();
