// BIOS image rows shared by the core tests: the project's open BIOS as the
// build made it, and a made-up bundled image that no module matches.
#pragma once

#include "core/bios_backend.h"
#include "kelvantor_openbios.h"
#include "support/interp_backend.h"

inline const BiosImageInfo kOpenBiosImage = {
    KV_OPENBIOS_KBLESS_RAM_LO, KV_OPENBIOS_KBLESS_RAM_HI, KV_OPENBIOS_KBLESS_ROM_OFF, KV_OPENBIOS_SHELL_ENTRY_PHYS,
    KV_OPENBIOS_DELIVER_EVENT_RET, KV_OPENBIOS_SIZE, KV_OPENBIOS_CRC32, KV_OPENBIOS_WORDSUM, KV_OPENBIOS_SHA256,
    KV_OPENBIOS_IMAGE_ID, 0};
// The open BIOS run by the interpreter.
inline const BiosBackend kOpenBiosInterpreted = kelvantor::test::interpreted_backend(&kOpenBiosImage);

inline const BiosImageInfo kBundledImage = {0, 0, 0, 0, 0, 524288, 0x11111111u, 0, "", "bundled", 1};
