// Mutated mod-arena and interpreter-checkpoint snapshot sections. Byte 0
// picks the section (even: arenas, odd: checkpoint); the rest is the section.
// The arenas hold a fixed layout (24 bytes of the mod arena, 40 of the
// GPU-DMA arena) before every input. A refused section must change nothing;
// an accepted one must write exactly what it holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/mod_arena.h"
#include "core/precise_slice.h"

namespace {

void fail() { std::abort(); }

void arena_layout() {
  static bool made = false;
  if (made) return;
  made = true;
  psx_mod_memory_reset_session();
  if (psx_mod_memory_alloc(24, 4) == 0 || psx_mod_gpu_dma_memory_alloc(40, 4) == 0) fail();
}

void arenas(const uint8_t *data, uint32_t size) {
  arena_layout();
  std::vector<uint8_t> before(psx_mod_memory_snapshot_bytes());
  psx_mod_memory_snapshot_write(before.data());
  const int ok = psx_mod_memory_snapshot_read(data, size);
  std::vector<uint8_t> after(before.size());
  psx_mod_memory_snapshot_write(after.data());
  if (!ok && after != before) fail();
  if (ok && (size != after.size() || std::memcmp(data + 16, after.data() + 16, size - 16) != 0)) fail();
}

void checkpoint(const uint8_t *data, uint32_t size) {
  dirty_ram_checkpoint_leave();
  dirty_ram_ld_delay_discard();
  uint8_t before[36], after[36];
  dirty_ram_checkpoint_write(before);
  const int pending = dirty_ram_checkpoint_resume_pending();
  const int ok = dirty_ram_checkpoint_read(data, size);
  dirty_ram_checkpoint_write(after);
  if (!ok && (std::memcmp(before, after, 36) != 0 || dirty_ram_checkpoint_resume_pending() != pending)) fail();
  if (ok && (size != 36 || std::memcmp(data, after, 36) != 0)) fail();
  dirty_ram_checkpoint_leave();
  dirty_ram_ld_delay_discard();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  if (data[0] & 1)
    checkpoint(data + 1, uint32_t(size - 1));
  else
    arenas(data + 1, uint32_t(size - 1));
  return 0;
}
