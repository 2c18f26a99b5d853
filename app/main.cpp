// Process entry of the Kelvantor runtime.
#include "app/startup.h"

int main(int argc, char **argv) { return kelvantor_main(argc, argv); }
