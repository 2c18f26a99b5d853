// Mutated whole-machine snapshots and CD-ROM sections. At start-up a machine
// is brought up on a zero BIOS with its devices in a busy state (a GPU
// upload in flight, CD-ROM parameters and a queued response), and genuine
// snapshots of it are taken: raw, compressed, and a snapshot ring's second
// capture (its VRAM taken from the rows drawn since the first). Byte 0 of an
// input picks the base (bit 0: compressed; bit 1: the CD-ROM section alone;
// bit 2: the ring capture; bit 7: the rest of the input is the bytes
// themselves); otherwise the rest is a list
// of patches (u24 offset, u8 value) on the base, so mutations reach every
// check. A refused snapshot must change nothing (digest compared); an
// accepted one must leave a machine that saves again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_snapshot.h"
#include "core/cpu_state.h"
#include "gpu/vram_dirty.h"
#include "net/snap_ring.h"
#include "state/boot_state.h"
#include "state/state_digest.h"
#include "fuzz/busy_machine.h"

namespace {

CPUState s_cpu{};
std::vector<uint8_t> s_raw, s_packed, s_cdrom, s_ring;
uint32_t s_bios = 0;
unsigned s_runs = 0;

std::vector<uint8_t> take(bool raw) { return busy_machine::take(&s_cpu, s_bios, raw); }

// Two captures into a snapshot ring with VRAM tracking on and a rectangle
// drawn between them: the second is the incremental form a rollback match
// stores.
std::vector<uint8_t> take_ring() {
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  rbe_snap_ring *ring = rbe_snap_ring_create(4);
  std::vector<uint8_t> out;
  if (ring && psx_capture_ring_save(ring, 1, &s_cpu, s_bios, 0x80010000u)) {
    for (uint32_t w : {0x02336699u, (64u << 16) | 32u, (8u << 16) | 16u}) gpu_write_gp0(w);
    uint64_t size = 0;
    const void *data = psx_capture_ring_save(ring, 2, &s_cpu, s_bios, 0x80010000u)
                           ? rbe_snap_ring_peek(ring, 2, &size)
                           : nullptr;
    if (data) out.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
  }
  rbe_snap_ring_destroy(ring);
  if (out.empty() || !boot_state_last_vram_incremental()) {
    std::fprintf(stderr, "boot_state fuzz: cannot take an incremental ring capture\n");
    std::abort();
  }
  return out;
}

void bring_up() {
  s_bios = busy_machine::bring_up(&s_cpu);
  s_raw = take(true);
  s_packed = take(false);
  s_ring = take_ring();
  s_cdrom.resize(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s_cdrom.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (s_raw.empty()) bring_up();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> input;
  if (mode & 0x80) {
    input.assign(data + 1, data + size);
  } else {
    input = busy_machine::patched((mode & 2) ? s_cdrom : (mode & 4) ? s_ring : ((mode & 1) ? s_packed : s_raw),
                                  data + 1, size - 1);
  }
  const bool check_digest = (++s_runs % 16) == 1;
  const std::string before = check_digest ? psx_state_digest_hex(&s_cpu) : std::string();
  const CPUState cpu_before = s_cpu;
  int ok;
  if (mode & 2) {
    ok = cdrom_snapshot_read(input.data(), uint32_t(input.size()));
    if (ok) cdrom_snapshot_read(s_cdrom.data(), uint32_t(s_cdrom.size()));
  } else {
    ok = boot_state_load_buffer_quiet(input.data(), input.size(), s_bios, 0x80010000u, &s_cpu);
  }
  if (!ok) {
    if (std::memcmp(&cpu_before, &s_cpu, sizeof s_cpu) != 0 ||
        (check_digest && psx_state_digest_hex(&s_cpu) != before)) {
      std::fprintf(stderr, "boot_state fuzz: a refused input changed the machine\n");
      std::abort();
    }
    return 0;
  }
  if (!(mode & 2)) {
    // Accepted: the machine saves again and goes back to the genuine state.
    (void)take(true);
    if (!boot_state_load_buffer_quiet(s_raw.data(), s_raw.size(), s_bios, 0x80010000u, &s_cpu)) std::abort();
  }
  return 0;
}
