/* The guest test programs reach the BIOS through the shared guest stubs. */
#include "bios.h"
