/* A stand-in BIOS module for the loader tests: the exports a BIOS module
 * has, with faults chosen at compile time:
 *   STANDIN_ABI, STANDIN_HASH   identity answers (default 2, 0x976CEF21)
 *   STANDIN_STAMP               builder stamp answer (default the host's);
 *                               STANDIN_NO_STAMP leaves it unexported
 *   STANDIN_NO_BACKEND_EXPORT   psx_bios_module_backend not exported
 *   STANDIN_INIT_REFUSES        init answers 0
 *   STANDIN_NO_CALL             the descriptor has no call entry
 *   STANDIN_CRC                 CRC of the image it describes
 * Its dispatch and call record the PC they were given. */
#include <cstddef>
#include <cstdint>

#include "core/bios_backend.h"
#include "core/bios_module.h"

#ifndef STANDIN_ABI
#define STANDIN_ABI 2u
#endif
#ifndef STANDIN_HASH
#define STANDIN_HASH 0x976CEF21u
#endif
#ifndef STANDIN_STAMP
#define STANDIN_STAMP PSX_BIOS_MODULE_BUILDER_STAMP
#endif
#ifndef STANDIN_CRC
#define STANDIN_CRC 0u
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

static const BiosImageInfo k_image = {0, 0, 0, 0, 0, 524288u, STANDIN_CRC, 0, "", "standin", 0};

extern "C" {
__attribute__((visibility("default"))) uint32_t standin_last_pc = 0;
__attribute__((visibility("default"))) const void *standin_host_table = nullptr;
__attribute__((visibility("default"))) const void *standin_callbacks = nullptr;
}

static void dispatch(CPUState *cpu, uint32_t pc) {
  (void)cpu;
  standin_last_pc = pc;
}
__attribute__((unused)) static uint32_t call(CPUState *cpu, uint32_t pc, uint32_t ret) {
  (void)cpu;
  (void)ret;
  standin_last_pc = pc;
  return 0;
}

#ifdef STANDIN_NO_CALL
__attribute__((unused)) static const BiosBackend k_backend = {&k_image, dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};
#else
__attribute__((unused)) static const BiosBackend k_backend = {&k_image, dispatch, call, nullptr, 0, nullptr, 0, nullptr};
#endif

EXPORT uint32_t psx_bios_module_abi(void) { return STANDIN_ABI; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return STANDIN_HASH; }
#ifndef STANDIN_NO_STAMP
EXPORT uint32_t psx_bios_module_builder_stamp(void) { return STANDIN_STAMP; }
#endif

EXPORT int psx_bios_module_init(const void *callbacks, const void *host) {
  standin_callbacks = callbacks;
  standin_host_table = host;
#ifdef STANDIN_INIT_REFUSES
  return 0;
#else
  return 1;
#endif
}

#ifndef STANDIN_NO_BACKEND_EXPORT
EXPORT const BiosBackend *psx_bios_module_backend(void) { return &k_backend; }
#endif
