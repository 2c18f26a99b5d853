// Precision tracking (PGXP) memory shadows.
#pragma once

#include <cstdint>

extern "C" {

// Forgets the precise value shadowing the word at a RAM or scratchpad offset.
void pgxp_invalidate_word(uint32_t offset);

}  // extern "C"
