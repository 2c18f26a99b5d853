// Netplay's CRC-32 state digests. Every digest is the standard CRC-32 over a
// concatenation of byte ranges in memory order; a digest covering other
// digests hashes each as a 4-byte little-endian value.
#include "netplay/netplay_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/cdrom_snapshot.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/icache.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "mods/mod_netplay_profile.h"
#include "state/state_digest.h"

namespace {

// A running CRC-32 over several ranges.
struct Crc {
  uint32_t state = 0xFFFFFFFFu;
  void add(const void *data, uint64_t length) {
    if (length) state = crc32_update(state, data, length);
  }
  void add32(uint32_t v) { add(&v, 4); }
  uint32_t done() const { return ~state; }
};

// Section buffers: grown to the largest section seen, never shrunk.
std::vector<uint8_t> s_cd_buf, s_gpu_buf, s_misc_buf, s_sio_buf, s_sio_parts_buf;

// The section a device writes, in the given buffer; false when it is empty.
template <typename Write>
bool take_section(std::vector<uint8_t> &buf, uint32_t bytes, Write write) {
  if (bytes == 0) return false;
  if (buf.size() < bytes) buf.resize(bytes);
  return write(buf.data());
}

int s_spu_regs_only = -1;

bool spu_regs_only() {
  if (s_spu_regs_only < 0) {
    s_spu_regs_only = env_flag_exactly_one("PSX_RB_SPU_DIG_REGS_ONLY");
    if (s_spu_regs_only)
      std::fprintf(
          stderr,
          "kelvantor: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n");
  }
  return s_spu_regs_only != 0;
}

uint32_t spu_section_crc() {
  const uint32_t bytes = spu_snapshot_bytes();
  if (!take_section(s_misc_buf, bytes, [](uint8_t *d) { return spu_snapshot_write(d) != 0; })) return 0;
  return crc32_compute(s_misc_buf.data(), bytes);
}

// The SIO section in `buf` and whether its part table fits.
bool sio_section(std::vector<uint8_t> &buf, uint32_t *bytes, uint32_t ends[5]) {
  *bytes = sio_snapshot_bytes();
  if (!take_section(buf, *bytes, [](uint8_t *d) {
        sio_snapshot_write(d);
        return true;
      }))
    return false;
  sio_snapshot_section_ends(ends);
  return true;
}

bool sio_table_fits(const uint32_t ends[5], uint32_t bytes) {
  if (ends[4] != bytes) return false;
  for (int i = 0; i < 4; ++i)
    if (ends[i] > ends[4] || (i && ends[i] < ends[i - 1])) return false;
  return true;
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState *cpu, uint32_t out[NETPLAY_CORE_PARTS]) {
  if (!out) return;
  std::memset(out, 0, NETPLAY_CORE_PARTS * sizeof(uint32_t));
  if (!cpu) return;

  Crc c;
  c.add(cpu->gpr, sizeof cpu->gpr);
  c.add32(cpu->pc);
  c.add32(cpu->hi);
  c.add32(cpu->lo);
  c.add(&cpu->cop0[12], 3 * sizeof(uint32_t));  // status, cause, exception PC
  c.add(cpu->cp2_data, sizeof cpu->cp2_data);
  c.add(cpu->cp2_ctrl, sizeof cpu->cp2_ctrl);
  out[NETPLAY_CORE_CPU] = c.done();

  Crc k;
  const uint64_t cycles = psx_cycle_count;
  k.add(&cycles, 8);
  uint8_t irq[PSX_DIGEST_IRQ_RECORD_BYTES];
  psx_state_digest_irq_record(irq);
  k.add(irq, sizeof irq);
  k.add(g_psx_icache_tv, sizeof g_psx_icache_tv);
  out[NETPLAY_CORE_CLK] = k.done();

  uint8_t timers[PSX_DIGEST_TIMER_RECORD_BYTES];
  psx_state_digest_timer_record(timers);
  out[NETPLAY_CORE_TIM] = crc32_compute(timers, sizeof timers);

  const uint8_t *ram = memory_get_ram_ptr();
  const uint32_t ram_bytes = memory_get_ram_bytes();
  if (ram && ram_bytes >= 16) {
    const uint8_t *low = memory_low_ram_view();
    Crc r;
    r.add(low ? low : ram, 16);
    r.add(ram + 16, ram_bytes - 16);
    out[NETPLAY_CORE_RAM] = r.done();
  }

  if (const uint32_t words = dirty_ram_get_bitmap_word_count()) {
    Crc d;
    for (uint32_t i = 0; i < words; ++i) d.add32(dirty_ram_get_bitmap_word(i));
    out[NETPLAY_CORE_DIRTY] = d.done();
  }

  const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
  if (has_mod) out[NETPLAY_CORE_MOD] = uint32_t(psx_mod_netplay_state_digest());

  Crc all;
  for (uint32_t i = NETPLAY_CORE_CPU; i <= NETPLAY_CORE_DIRTY; ++i) all.add32(out[i]);
  if (has_mod) all.add32(out[NETPLAY_CORE_MOD]);
  out[NETPLAY_CORE_CORE] = all.done();
}

uint32_t netplay_core_digest(const CPUState *cpu) {
  uint32_t parts[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(cpu, parts);
  return parts[NETPLAY_CORE_CORE];
}

uint32_t netplay_av_digest(void) {
  Crc c;
  const uint32_t bytes = gpu_snapshot_bytes();
  if (take_section(s_gpu_buf, bytes, [](uint8_t *d) {
        gpu_snapshot_write(d);
        return true;
      })) {
    gpu_snapshot_mask_present_helpers(s_gpu_buf.data(), bytes);
    c.add(s_gpu_buf.data(), bytes);
  }
  if (const uint16_t *vram = gpu_get_vram()) c.add(vram, 1024u * 512u * 2u);
  return c.done();
}

uint32_t netplay_cdrom_digest(void) {
  const uint32_t bytes = cdrom_snapshot_bytes();
  if (!take_section(s_cd_buf, bytes, [](uint8_t *d) {
        cdrom_snapshot_write(d);
        return true;
      }))
    return 0;
  return crc32_compute(s_cd_buf.data(), bytes);
}

uint32_t netplay_spu_regs_digest(void) { return spu_section_crc(); }

uint32_t netplay_spu_digest(void) {
  const bool regs_only = spu_regs_only();
  Crc c;
  c.add32(spu_section_crc());
  const uint8_t *spu_ram = spu_get_ram_ptr();
  if (spu_ram && !regs_only) c.add(spu_ram, spu_get_ram_bytes());
  return c.done();
}

uint32_t netplay_mdec_digest(void) {
  const uint32_t bytes = mdec_snapshot_bytes();
  if (!take_section(s_misc_buf, bytes, [](uint8_t *d) {
        mdec_snapshot_write(d);
        return true;
      }))
    return 0;
  return crc32_compute(s_misc_buf.data(), bytes);
}

uint32_t netplay_aux_digest(void) {
  Crc c;
  c.add32(netplay_spu_digest());
  c.add32(netplay_mdec_digest());
  return c.done();
}

uint32_t netplay_spad_digest(void) {
  const uint8_t *spad = memory_get_scratchpad_ptr();
  return spad ? crc32_compute(spad, 1024) : 0;
}

uint32_t netplay_dma_digest(void) {
  const uint32_t bytes = dma_snapshot_bytes();
  if (!take_section(s_misc_buf, bytes, [](uint8_t *d) {
        dma_snapshot_write(d);
        return true;
      }))
    return 0;
  return crc32_compute(s_misc_buf.data(), bytes);
}

uint32_t netplay_sio_digest(void) {
  uint32_t bytes = 0, ends[5] = {};
  if (!sio_section(s_sio_buf, &bytes, ends)) return 0;
  const uint32_t covered = (ends[4] == bytes && ends[3] <= bytes) ? ends[3] : bytes;
  return crc32_compute(s_sio_buf.data(), covered);
}

void netplay_sio_digest_parts(uint32_t out[5]) {
  if (!out) return;
  std::memset(out, 0, 5 * sizeof(uint32_t));
  uint32_t bytes = 0, ends[5] = {};
  if (!sio_section(s_sio_parts_buf, &bytes, ends) || !sio_table_fits(ends, bytes)) return;
  uint32_t from = 0;
  for (int i = 0; i < 5; ++i) {
    out[i] = crc32_compute(s_sio_parts_buf.data() + from, ends[i] - from);
    from = ends[i];
  }
}

uint32_t netplay_baseline_ext_digest(void) {
  Crc c;
  c.add32(netplay_aux_digest());
  c.add32(netplay_cdrom_digest());
  c.add32(netplay_spad_digest());
  c.add32(netplay_dma_digest());
  c.add32(netplay_sio_digest());
  return c.done();
}

uint32_t netplay_master_digest(const CPUState *cpu) {
  if (!cpu) return 0;
  Crc c;
  c.add32(netplay_core_digest(cpu));
  c.add32(netplay_cdrom_digest());
  return c.done();
}

void psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src) {
  if (!dst || !src) return;
  std::memcpy(static_cast<void *>(dst), src, sizeof *dst);
  dst->pc = 0;
}

}  // extern "C"

namespace KelvantorV4::netplay_digest_test {
void reset_spu_mode() { s_spu_regs_only = -1; }
}  // namespace KelvantorV4::netplay_digest_test
