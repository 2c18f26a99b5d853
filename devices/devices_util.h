// Small helpers that several of the devices folder's .cpp files share.
#pragma once

#include <cstdint>

#include "core/env.h"
#include "core/le_bytes.h"

// Little-endian reads of a 32-bit and a 64-bit value at `p`.
inline uint32_t rd32(const uint8_t *p) { return le_bytes::get32(p); }
inline uint64_t rd64(const uint8_t *p) { return le_bytes::get64(p); }
