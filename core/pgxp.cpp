// Precision tracking, least form until it is built: no shadows are kept.
#include "core/pgxp.h"

extern "C" {

void pgxp_invalidate_word(uint32_t) {}

}  // extern "C"
