// Small helpers that several of the state folder's .cpp files share.
#pragma once

#include <cstdint>

#include "core/env.h"
#include "core/le_bytes.h"

// The little-endian 32-bit word at `p`.
inline uint32_t le32(const uint8_t *p) { return le_bytes::get32(p); }
