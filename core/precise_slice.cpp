// Precise execution slices, least form until slices are built: no slice ever
// runs, so no slice offers interrupts at instruction boundaries. The
// interpreter checkpoint's snapshot section lives here too.
#include "core/precise_slice.h"

#include <cstring>

#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "devices/source_gpu_runtime.h"

namespace {

// A restored checkpoint waits to be resumed.
uint32_t s_checkpoint_resume = 0;

uint32_t word_at(const uint8_t *p, int i) {
  uint32_t v;
  std::memcpy(&v, p + 4 * i, 4);
  return v;
}

// The section's nine words are consistent (timing model as it runs now).
bool checkpoint_ok(const uint8_t *buffer, uint32_t length) {
  if (!buffer || length != 36) return false;
  uint32_t w[9];
  for (int i = 0; i < 9; ++i) w[i] = word_at(buffer, i);
  if (w[0] > 1 || w[2] > 1 || w[4] > 1) return false;
  if ((w[1] & 3) || (w[3] & 3)) return false;
  if (!w[0] && (w[1] | w[2] | w[3] | w[4])) return false;
  if (source_gpu_runtime_active()) return (w[5] | w[6] | w[7] | w[8]) == 0;
  if (w[8] > 1 || w[7] > 1 || w[5] >= 32) return false;
  return w[7] == 0 || w[8] == 1;
}

}  // namespace

extern "C" {

int precise_irq_deliverable(void) { return 0; }

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) { return s_checkpoint.active ? s_checkpoint.pc : pc; }

uint32_t dirty_ram_checkpoint_resume_pending(void) { return s_checkpoint_resume; }

void dirty_ram_checkpoint_write(uint8_t *buffer) {
  if (!buffer) return;
  uint32_t w[9] = {s_checkpoint.active,      s_checkpoint.pc, s_checkpoint.in_slot, s_checkpoint.slot_target,
                   s_checkpoint.slot_taken, 0,               0,                    0,
                   0};
  if (!source_gpu_runtime_active()) dirty_ram_ld_delay_save(w + 5);
  std::memcpy(buffer, w, sizeof w);
}

int dirty_ram_checkpoint_validate(const uint8_t *buffer, uint32_t length) {
  return checkpoint_ok(buffer, length) ? 1 : 0;
}

int dirty_ram_checkpoint_read(const uint8_t *buffer, uint32_t length) {
  if (!checkpoint_ok(buffer, length)) return 0;
  uint32_t w[9];
  for (int i = 0; i < 9; ++i) w[i] = word_at(buffer, i);
  if (!source_gpu_runtime_active()) dirty_ram_ld_delay_restore(w + 5);
  s_checkpoint = PsxInterpCheckpoint{static_cast<uint8_t>(w[0]), w[1], static_cast<uint8_t>(w[2]), w[3],
                                     static_cast<uint8_t>(w[4])};
  s_checkpoint_resume = w[0];
  return 1;
}

}  // extern "C"
