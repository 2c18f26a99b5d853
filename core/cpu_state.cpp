// Layout checks of CPUState live in its header; this unit makes sure the
// header compiles on its own.
#include "core/cpu_state.h"
