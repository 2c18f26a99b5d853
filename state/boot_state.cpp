// Whole-machine snapshots: the "BXSP" writer (file, compressed buffer, raw
// buffer, reused capture buffer) and the checker/loader that validates every
// section before the first byte is applied.
#include "state/boot_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cdrom/cdrom_snapshot.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interrupt_snapshot.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/le_bytes.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/mod_arena.h"
#include "core/pgxp.h"
#include "core/precise_slice.h"
#include "core/scheduler.h"
#include "debug/boot_state_replace.h"
#include "debug/fntrace.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gr_backend.h"
#include "gpu/vram_dirty.h"
#include "mods/mod_snapshot.h"
#include "modules/overlay_codegen_hash.h"
#include "net/snap_ring.h"

namespace {

constexpr uint32_t kCpuBytes = 592;
constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kVramRowBytes = 2048;
constexpr uint32_t kRasterBytes = 240;
constexpr size_t kRawGrain = 64 * 1024;
constexpr size_t kCompressedStart = 2 * 1024 * 1024;
constexpr size_t kCompressedGrowFrom = 256 * 1024;
constexpr const char *kGenericReject =
    "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or resume acceptance "
    "failed)\n";

using le_bytes::get32;
using le_bytes::get64;
using le_bytes::put32;
using le_bytes::put64;
size_t round_up(size_t n, size_t grain) { return (n + grain - 1) / grain * grain; }

// --- Module state ---------------------------------------------------------

uint8_t *s_vram_mirror = nullptr;  // allocated on the first raw save with tracking
bool s_vram_mirror_valid = false;
uint32_t s_last_vram_dirty_rows = 512;
bool s_last_vram_incremental = false;

char s_capture_path[512] = {0};
uint32_t s_capture_checksum = 0;
uint32_t s_capture_entry_pc = 0;
int s_last_capture_result = -1;

uint32_t s_pending_vblank_phase = 0;
bool s_pending_vblank_phase_valid = false;
uint32_t s_pending_game_started = 0;

void mirror_invalidate() {
  s_vram_mirror_valid = false;
  s_last_vram_dirty_rows = 512;
  s_last_vram_incremental = false;
}

// --- Live presence of the optional sections --------------------------------

bool raster_section_live() { return interrupts_raster_comparison_active() || source_gpu_runtime_active(); }
bool cycle_scale_live() { return psx_guest_cycle_scale_config() != 1; }

uint32_t fnv1a(const char *s) {
  uint32_t h = 0x811C9DC5u;
  for (; *s; ++s) {
    h ^= uint8_t(*s);
    h *= 0x01000193u;
  }
  return h;
}

// The cookie without the mod snapshot registry's part.
uint32_t cookie_machine_part() {
  uint32_t c = BOOT_STATE_COOKIE_BASE;
  if (psx_ram_8mb_active()) c ^= BOOT_STATE_COOKIE_RAM_8MB;
  const char *model = std::getenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
  if (model && *model) c ^= fnv1a(model);
  return c ^ psx_mod_memory_layout_cookie();
}

// --- Writer ----------------------------------------------------------------

// The output cursor of one write: a malloc'ed buffer, raw or compressed.
struct BootStateWriter {
  uint8_t *data = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  bool raw = false;

  bool reserve(size_t more) {
    if (more > SIZE_MAX - used) return false;
    const size_t need = used + more;
    if (need <= capacity) return true;
    size_t cap;
    if (raw) {
      cap = round_up(need + 16, kRawGrain);
    } else {
      cap = capacity ? capacity : kCompressedGrowFrom;
      while (cap < need) cap *= 2;
    }
    auto *grown = static_cast<uint8_t *>(std::realloc(data, cap));
    if (!grown) return false;
    data = grown;
    capacity = cap;
    return true;
  }
  bool append(const void *bytes, size_t n) {
    if (!reserve(n)) return false;
    if (n) std::memcpy(data + used, bytes, n);
    used += n;
    return true;
  }
  bool section_header(uint32_t id, uint32_t compressed, uint64_t length) {
    uint8_t h[16];
    put32(h, id);
    put32(h + 4, compressed);
    put64(h + 8, length);
    return append(h, sizeof h);
  }
};

using Producer = std::function<bool(uint8_t *dst)>;

struct SectionPlan {
  uint32_t id;
  uint32_t size;
  bool plain;  // written with a plain header, never compressed
  Producer produce;
};

// Writes one section. Raw form: in place. Otherwise through a scratch
// buffer, compressed when it is at least 256 bytes and under 4 GiB.
bool write_section(BootStateWriter &w, const SectionPlan &s) {
  if (w.raw) {
    if (!w.section_header(s.id, 0, s.size) || !w.reserve(s.size)) return false;
    if (!s.produce(w.data + w.used)) return false;
    w.used += s.size;
    return true;
  }
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[s.size ? s.size : 1]);
  if (!scratch) return false;
  if (!s.produce(scratch.get())) return false;
  if (!s.plain && s.size >= BOOT_STATE_COMPRESS_MIN) {
    uLongf bound = compressBound(s.size);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[4 + bound]);
    if (packed && compress2(packed.get() + 4, &bound, scratch.get(), s.size, 1) == Z_OK) {
      put32(packed.get(), s.size);
      return w.section_header(s.id, 1, 4 + uint64_t(bound)) && w.append(packed.get(), 4 + bound);
    }
  }
  return w.section_header(s.id, 0, s.size) && w.append(scratch.get(), s.size);
}

// VRAM into `dst`: the mirror path of raw saves with dirty tracking, else a
// whole read through the renderer.
bool produce_vram(uint8_t *dst, bool raw) {
  if (!(raw && gpu_vram_dirty_tracking())) {
    auto *pixels = reinterpret_cast<uint16_t *>(dst);
    if (reinterpret_cast<uintptr_t>(dst) & 1) {
      std::vector<uint16_t> tmp(kVramBytes / 2);
      gr_vram_transfer_out(0, 0, 1024, 512, tmp.data());
      std::memcpy(dst, tmp.data(), kVramBytes);
    } else {
      gr_vram_transfer_out(0, 0, 1024, 512, pixels);
    }
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = false;
    return true;
  }
  if (!s_vram_mirror) {
    s_vram_mirror = static_cast<uint8_t *>(std::malloc(kVramBytes));
    if (!s_vram_mirror) return false;
    s_vram_mirror_valid = false;
  }
  const uint16_t *vram = gpu_get_vram();
  if (vram) {
    const uint32_t rows = uint32_t(gpu_vram_dirty_row_count());
    s_last_vram_dirty_rows = rows;
    if (rows < 512 && s_vram_mirror_valid) {
      const uint64_t *mask = gpu_vram_dirty_mask();
      for (uint32_t row = 0; row < 512; ++row)
        if ((mask[row >> 6] >> (row & 63)) & 1)
          std::memcpy(s_vram_mirror + row * kVramRowBytes,
                      reinterpret_cast<const uint8_t *>(vram) + row * kVramRowBytes, kVramRowBytes);
      s_last_vram_incremental = true;
    } else {
      std::memcpy(s_vram_mirror, vram, kVramBytes);
      s_vram_mirror_valid = true;
      s_last_vram_incremental = false;
    }
    if (gpu_vram_dirty_verify_enabled()) {
      std::vector<uint16_t> check(kVramBytes / 2);
      gr_vram_transfer_out(0, 0, 1024, 512, check.data());
      if (std::memcmp(check.data(), s_vram_mirror, kVramBytes) != 0) {
        std::fprintf(stderr, "kelvantor: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                     s_last_vram_dirty_rows, s_last_vram_incremental ? 1 : 0);
        std::memcpy(s_vram_mirror, check.data(), kVramBytes);
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = false;
      }
    }
  } else {
    gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t *>(s_vram_mirror));
    s_vram_mirror_valid = true;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = false;
  }
  gpu_vram_dirty_clear();
  std::memcpy(dst, s_vram_mirror, kVramBytes);
  return true;
}

// The sections of one snapshot, in write order.
std::vector<SectionPlan> plan_sections(const CPUState *cpu, bool raw, const uint8_t *mod_records,
                                       size_t mod_records_size) {
  std::vector<SectionPlan> p;
  const uint32_t resume_pc = dirty_ram_checkpoint_pc(cpu->pc);
  p.push_back({BS_SEC_CPU, kCpuBytes, false, [cpu, resume_pc](uint8_t *d) {
                 boot_state_encode_cpu(cpu, resume_pc, d);
                 return true;
               }});
  p.push_back({BS_SEC_RAM, memory_get_ram_bytes(), false, [](uint8_t *d) {
                 std::memcpy(d, memory_get_ram_ptr(), memory_get_ram_bytes());
                 return true;
               }});
  p.push_back({BS_SEC_CHECKPOINT, 36, true, [](uint8_t *d) {
                 dirty_ram_checkpoint_write(d);
                 return true;
               }});
  p.push_back({BS_SEC_SCHEDULER, 16, true, [](uint8_t *d) { return psx_scheduler_snapshot_write(d, 16) != 0; }});
  p.push_back({BS_SEC_MEMORY_CONTROL, memory_control_snapshot_bytes(), false, [](uint8_t *d) {
                 memory_control_snapshot_write(d);
                 return true;
               }});
  p.push_back({BS_SEC_SCRATCHPAD, 1024, false, [](uint8_t *d) {
                 std::memcpy(d, memory_get_scratchpad_ptr(), 1024);
                 return true;
               }});
  if (const uint32_t arena_bytes = psx_mod_memory_snapshot_bytes())
    p.push_back({BS_SEC_MOD_MEMORY, arena_bytes, false, [](uint8_t *d) {
                   psx_mod_memory_snapshot_write(d);
                   return true;
                 }});
  p.push_back({BS_SEC_IRQ, 12, true, [](uint8_t *d) {
                 put32(d, i_stat);
                 put32(d + 4, i_mask);
                 put32(d + 8, interrupts_get_cycles_since_vblank());
                 return true;
               }});
  p.push_back({BS_SEC_TIMERS, 48, true, [](uint8_t *d) {
                 uint16_t values[3], targets[3];
                 uint32_t modes[3], phases[3], remainders[3];
                 timers_get_snapshot(values, modes, targets, phases, remainders);
                 for (int i = 0; i < 3; ++i) {
                   std::memcpy(d + 2 * i, &values[i], 2);
                   put32(d + 6 + 4 * i, modes[i]);
                   std::memcpy(d + 18 + 2 * i, &targets[i], 2);
                   put32(d + 24 + 4 * i, phases[i]);
                   put32(d + 36 + 4 * i, remainders[i]);
                 }
                 return true;
               }});
  p.push_back({BS_SEC_CYCLES, 8, true, [](uint8_t *d) {
                 put64(d, psx_cycle_count);
                 return true;
               }});
  p.push_back({BS_SEC_GPU, gpu_snapshot_bytes(), false, [](uint8_t *d) {
                 gpu_snapshot_write(d);
                 return true;
               }});
  p.push_back({BS_SEC_VRAM, kVramBytes, false, [raw](uint8_t *d) { return produce_vram(d, raw); }});
  p.push_back({BS_SEC_SPU, spu_snapshot_bytes(), false, [](uint8_t *d) { return spu_snapshot_write(d) != 0; }});
  p.push_back({BS_SEC_SPU_RAM, spu_get_ram_bytes(), false, [](uint8_t *d) {
                 std::memcpy(d, spu_get_ram_ptr(), spu_get_ram_bytes());
                 return true;
               }});
  p.push_back({BS_SEC_CDROM, cdrom_snapshot_bytes(), false, [](uint8_t *d) {
                 cdrom_snapshot_write(d);
                 return true;
               }});
  const uint32_t dma_bytes = dma_snapshot_bytes();
  p.push_back({BS_SEC_DMA, dma_bytes, false, [dma_bytes](uint8_t *d) { return dma_snapshot_write(d) == dma_bytes; }});
  p.push_back({BS_SEC_SIO, sio_snapshot_bytes(), false, [](uint8_t *d) {
                 sio_snapshot_write(d);
                 return true;
               }});
  p.push_back({BS_SEC_MDEC, mdec_snapshot_bytes(), false, [](uint8_t *d) {
                 mdec_snapshot_write(d);
                 return true;
               }});
  p.push_back({BS_SEC_ICACHE, psx_icache_snapshot_bytes(), false, [](uint8_t *d) {
                 psx_icache_snapshot_write(d);
                 return true;
               }});
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  p.push_back({BS_SEC_DIRTY_BITMAP, words * 4, false, [words](uint8_t *d) {
                 for (uint32_t i = 0; i < words; ++i) put32(d + 4 * i, dirty_ram_get_bitmap_word(i));
                 return true;
               }});
  p.push_back({BS_SEC_GAME_STARTED, 4, true, [](uint8_t *d) {
                 fntrace_snapshot_write(d);
                 return true;
               }});
  p.push_back({BS_SEC_CD_AUDIO, spu_cd_snapshot_bytes(), false, [](uint8_t *d) {
                 spu_cd_snapshot_write(d);
                 return true;
               }});
  if (cycle_scale_live())
    p.push_back({BS_SEC_CYCLE_SCALE, 12, false, [](uint8_t *d) {
                   psx_guest_cycle_scale_snapshot(d);
                   return true;
                 }});
  if (raster_section_live())
    // The controller's raster clock, then the GPU service model's display
    // clock and draw raster. While that model is off its two clocks are
    // written as the controller's, which every reader accepts and none
    // applies.
    p.push_back({BS_SEC_RASTER, kRasterBytes, false, [](uint8_t *d) {
                   interrupts_raster_wire_write(d);
                   if (source_gpu_runtime_active()) {
                     source_gpu_raster_wire_write(d + 80);
                   } else {
                     interrupts_raster_wire_write(d + 80);
                     interrupts_raster_wire_write(d + 160);
                   }
                   return true;
                 }});
  if (source_gpu_runtime_active())
    p.push_back({BS_SEC_GPU_SERVICE, source_gpu_service_wire_bytes(), false, [](uint8_t *d) {
                   source_gpu_service_wire_write(d);
                   return true;
                 }});
  if (timers_source_active())
    p.push_back({BS_SEC_TIMERS_SOURCE, timers_source_wire_bytes(), false,
                 [](uint8_t *d) { return timers_source_wire_write(d) == timers_source_wire_bytes(); }});
  if (dma_src_active())
    p.push_back({BS_SEC_DMA_SOURCE, dma_src_wire_bytes(), false,
                 [](uint8_t *d) { return dma_src_wire_write(d) == dma_src_wire_bytes(); }});
  p.push_back({BS_SEC_IRQ_TIMING, interrupts_timing_wire_bytes(), false, [](uint8_t *d) {
                 interrupts_timing_wire_write(d);
                 return true;
               }});
  if (mod_records_size)
    p.push_back({BS_SEC_MOD_RECORDS, uint32_t(mod_records_size), false, [mod_records, mod_records_size](uint8_t *d) {
                   std::memcpy(d, mod_records, mod_records_size);
                   return true;
                 }});
  return p;
}

// One snapshot into `w`.
bool write_snapshot(BootStateWriter &w, CPUState *cpu, uint32_t bios, uint32_t entry) {
  if (!cpu || !psx_mod_snapshot_ready()) return false;
  // The DMA model's record has a fixed budget in the format.
  if (dma_src_active() && dma_src_wire_bytes() > 512) return false;
  psx_cyc_batch_flush();
  psx_devices_service_to_now();
  spu_catch_up();

  uint8_t *records = nullptr;
  size_t records_size = 0;
  if (!psx_mod_snapshot_capture(&records, &records_size)) return false;
  std::unique_ptr<uint8_t, decltype(&std::free)> records_owner(records, &std::free);
  if (records_size > BOOT_STATE_MAX_BYTES) return false;

  const std::vector<SectionPlan> plan = plan_sections(cpu, w.raw, records, records_size);
  if (w.raw) {
    size_t total = BOOT_STATE_HEADER_BYTES;
    for (const SectionPlan &s : plan) total += BOOT_STATE_SECTION_HEADER_BYTES + size_t(s.size);
    if (w.capacity < total) {
      const size_t cap = round_up(total, kRawGrain);
      auto *grown = static_cast<uint8_t *>(std::realloc(w.data, cap));
      if (!grown) return false;
      w.data = grown;
      w.capacity = cap;
    }
  }
  uint8_t header[BOOT_STATE_HEADER_BYTES];
  const uint32_t fields[9] = {BOOT_STATE_MAGIC,
                              records_size ? uint32_t(BOOT_STATE_VERSION_MOD_RECORDS) : uint32_t(BOOT_STATE_VERSION),
                              bios,
                              entry,
                              PSX_OVERLAY_CODEGEN_HASH,
                              BOOT_STATE_ABI_TAG,
                              BOOT_STATE_CODEGEN_VERSION,
                              uint32_t(plan.size()),
                              boot_state_layout_cookie()};
  for (int i = 0; i < 9; ++i) put32(header + 4 * i, fields[i]);
  if (!w.append(header, sizeof header)) return false;
  for (const SectionPlan &s : plan)
    if (!write_section(w, s)) return false;
  return true;
}

bool save_to_heap(CPUState *cpu, uint32_t bios, uint32_t entry, bool raw, uint8_t **data, size_t *size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!data || !size) return false;
  BootStateWriter w;
  w.raw = raw;
  if (!raw) {
    w.data = static_cast<uint8_t *>(std::malloc(kCompressedStart));
    if (!w.data) return false;
    w.capacity = kCompressedStart;
  }
  if (!write_snapshot(w, cpu, bios, entry)) {
    std::free(w.data);
    return false;
  }
  *data = w.data;
  *size = w.used;
  return true;
}

bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= size_t(k);
  }
  return true;
}

// --- Reader ----------------------------------------------------------------

struct Located {
  const uint8_t *data = nullptr;
  uint64_t length = 0;
};

struct LoadState {
  Located sec[32];
  uint32_t present = 0;  // bit per id
  std::vector<std::unique_ptr<uint8_t[]>> inflated;
  uint64_t inflated_total = 0;
  double inflate_ms = 0;
  char why[160] = {0};  // the first refused section and why
  bool refuse(const char *fmt, uint32_t id, uint64_t value = 0) {
    if (!why[0]) std::snprintf(why, sizeof why, fmt, id, static_cast<unsigned long long>(value));
    return false;
  }
  bool has(uint32_t id) const { return (present >> id) & 1; }
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Allowed payload sizes by id.
bool shape_ok(uint32_t id, uint64_t n) {
  switch (id) {
    case BS_SEC_CPU: return n == kCpuBytes;
    case BS_SEC_RAM: return n == memory_get_ram_bytes();
    case BS_SEC_SCRATCHPAD: return n == 1024;
    case BS_SEC_IRQ: return n == 12 || n == 8;
    case BS_SEC_TIMERS: return n == 48;
    case BS_SEC_CYCLES: return n == 8;
    case BS_SEC_GPU: return n == gpu_snapshot_bytes();
    case BS_SEC_VRAM: return n == kVramBytes;
    case BS_SEC_SPU:
    case BS_SEC_MDEC: return true;
    case BS_SEC_SPU_RAM: return n == spu_get_ram_bytes();
    case BS_SEC_CDROM:  // this build's size, or an older layout (0 to 4)
      return n == cdrom_snapshot_bytes() || n == 4935 || n == 23739 || n == 23744 || n == 23749 || n == 23761;
    case BS_SEC_DMA: return n == dma_snapshot_bytes();
    case BS_SEC_SIO: return n <= 0xFFFFFFFFu && sio_snapshot_shape_ok(uint32_t(n));
    case BS_SEC_DIRTY_BITMAP: return n % 4 == 0;
    case BS_SEC_ICACHE: return n == 4096 || n == 9216;
    case BS_SEC_MOD_MEMORY: return n != 0 && n == psx_mod_memory_snapshot_bytes();
    case BS_SEC_GAME_STARTED: return n == 4;
    case BS_SEC_CYCLE_SCALE: return n == 12;
    case BS_SEC_CD_AUDIO: return n > 3 && n % 4 == 0;
    case BS_SEC_MOD_RECORDS: return n > 3;
    case BS_SEC_CHECKPOINT: return n == 36;
    case BS_SEC_SCHEDULER: return n == 16;
    case BS_SEC_MEMORY_CONTROL: return n == memory_control_snapshot_bytes();
    case BS_SEC_RASTER: return n == kRasterBytes;
    case BS_SEC_GPU_SERVICE: return n == 384;
    case BS_SEC_TIMERS_SOURCE: return n == 60;
    case BS_SEC_DMA_SOURCE: return n == dma_src_wire_bytes();
    case BS_SEC_IRQ_TIMING: return n == 64;
    default: return false;
  }
}

// Walks the sections: every header and payload inside the data, inflated
// copies bounded, no duplicate, every size of the right shape.
bool locate_sections(const uint8_t *data, size_t size, uint32_t count, LoadState &ls) {
  uint64_t pos = BOOT_STATE_HEADER_BYTES;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < BOOT_STATE_SECTION_HEADER_BYTES)
      return ls.refuse("section header %u of the count runs past the data", i + 1);
    const uint8_t *h = data + pos;
    const uint32_t id = get32(h), flag = get32(h + 4);
    const uint64_t length = get64(h + 8);
    pos += BOOT_STATE_SECTION_HEADER_BYTES;
    if (flag > 1) return ls.refuse("section %u: compressed flag %llu", id, flag);
    if (length > BOOT_STATE_MAX_BYTES || length > size - pos)
      return ls.refuse("section %u: payload of %llu bytes runs past the data or the limit", id, length);
    const uint8_t *payload = data + pos;
    pos += length;
    Located loc{payload, length};
    if (flag == 1) {
      if (length < 4) return ls.refuse("section %u: compressed payload of %llu bytes", id, length);
      const uint32_t raw_len = get32(payload);
      if (raw_len < 1 || raw_len > BOOT_STATE_MAX_BYTES || ls.inflated_total + raw_len > BOOT_STATE_MAX_BYTES)
        return ls.refuse("section %u: inflated length %llu over the limit", id, raw_len);
      if (id == 0 || id > 31) continue;  // skipped sections are not inflated
      const auto t0 = std::chrono::steady_clock::now();
      std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[raw_len]);
      if (!out) return ls.refuse("section %u: no memory for %llu inflated bytes", id, raw_len);
      uLongf got = raw_len;
      if (uncompress(out.get(), &got, payload + 4, uLong(length - 4)) != Z_OK || got != raw_len)
        return ls.refuse("section %u: does not inflate to its stated %llu bytes", id, raw_len);
      ls.inflate_ms += ms_since(t0);
      ls.inflated_total += raw_len;
      loc = Located{out.get(), raw_len};
      ls.inflated.push_back(std::move(out));
    }
    if (id == 0 || id > 31) continue;
    if (ls.has(id)) return ls.refuse("section %u: appears twice", id);
    if (!shape_ok(id, loc.length)) return ls.refuse("section %u: %llu bytes is not its size", id, loc.length);
    ls.sec[id] = loc;
    ls.present |= 1u << id;
  }
  if (pos != size) return ls.refuse("%u sections end before the data (%llu bytes left)", count, size - pos);
  return true;
}

bool raster_record_ok(const uint8_t *r) { return interrupts_raster_wire_check(r, 80) != 0; }

// The GPU service model's sections against each other: the record, the
// model's clocks in the raster section, and the copy the GPU section keeps
// in its tail when it carries one. Sections 27 and 28 are both present
// here (their presence follows the live model).
bool service_sections_agree(const LoadState &ls) {
  const uint8_t *service = ls.sec[BS_SEC_GPU_SERVICE].data;
  const uint8_t *rasters = ls.sec[BS_SEC_RASTER].data + 80;
  if (!source_gpu_service_wire_check(service, 384) || !source_gpu_raster_wire_check(rasters, 160)) return false;
  const uint64_t service_cycle = get64(service);
  if (get64(rasters) != service_cycle || service_cycle < get64(rasters + 80)) return false;
  const Located &gpu = ls.sec[BS_SEC_GPU];
  const uint64_t tail_at = kGpuSnapshotMainBytes + kGpuSnapshotTailBytes;
  if (gpu.length >= tail_at + 552 && get32(gpu.data + tail_at) == 0x31524753u) {
    const uint8_t *tail = gpu.data + tail_at;
    if (std::memcmp(tail + 8, service, 384) != 0 || std::memcmp(tail + 392, rasters, 160) != 0) return false;
  }
  return true;
}

bool content_ok(LoadState &ls) {
  for (uint32_t id = 1; id < 32; ++id) {
    if (!ls.has(id)) continue;
    const uint8_t *d = ls.sec[id].data;
    const uint32_t n = uint32_t(ls.sec[id].length);
    bool ok = true;
    switch (id) {
      case BS_SEC_CPU: {
        CPUState scratch{};
        ok = boot_state_decode_cpu(d, n, &scratch) != 0;
        break;
      }
      case BS_SEC_GPU: ok = gpu_snapshot_validate(d, n) != 0; break;
      case BS_SEC_SPU: ok = spu_snapshot_validate(d, n) != 0; break;
      case BS_SEC_CDROM: ok = cdrom_snapshot_validate(d, n, nullptr) != 0; break;
      case BS_SEC_DMA: ok = dma_snapshot_validate(d, n) != 0; break;
      case BS_SEC_SIO: ok = sio_snapshot_validate(d, n) != 0; break;
      case BS_SEC_MDEC: ok = mdec_snapshot_validate(d, n) != 0; break;
      case BS_SEC_ICACHE: ok = psx_icache_snapshot_validate(d, int(n)) != 0; break;
      case BS_SEC_CD_AUDIO: ok = spu_cd_snapshot_validate(d, n) != 0; break;
      case BS_SEC_MOD_RECORDS: ok = psx_mod_snapshot_validate(d, n) != 0; break;
      case BS_SEC_MOD_MEMORY: ok = psx_mod_memory_snapshot_validate(d, n) != 0; break;
      case BS_SEC_CHECKPOINT: ok = dirty_ram_checkpoint_validate(d, n) != 0; break;
      case BS_SEC_SCHEDULER:
        ok = psx_scheduler_snapshot_validate(d, n, ls.sec[BS_SEC_RAM].data, uint32_t(ls.sec[BS_SEC_RAM].length)) != 0;
        break;
      case BS_SEC_GAME_STARTED: ok = fntrace_snapshot_validate(d, int(n)) != 0; break;
      case BS_SEC_RASTER: ok = raster_record_ok(d) && raster_record_ok(d + 80) && raster_record_ok(d + 160); break;
      case BS_SEC_GPU_SERVICE: ok = ls.has(BS_SEC_RASTER) && service_sections_agree(ls); break;
      default: break;
    }
    if (!ok) return ls.refuse("section %u: its owner refuses its content", id);
  }
  return true;
}

int load_buffer(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, CPUState *cpu,
                BootStateResumeCheck check, bool quiet) {
  if (!cpu || !psx_mod_snapshot_ready()) return 0;
  const auto t_start = std::chrono::steady_clock::now();
  char message[512];
  if (!boot_state_check_buffer(data, size, bios, entry, message, sizeof message)) {
    std::fprintf(stderr, "boot_state: reject — %s\n", message);
    return 0;
  }
  const uint32_t count = get32(data + 28);
  if (count < 1 || count > BOOT_STATE_MAX_SECTIONS) return 0;
  const uint32_t version = get32(data + 4);

  auto ls = std::make_unique<LoadState>();
  auto reject = [&ls](const char *why) {
    if (!why && ls->why[0]) why = ls->why;
    if (why) std::fprintf(stderr, "boot_state: refused %s\n", why);
    std::fputs(kGenericReject, stderr);
    return 0;
  };
  if (!locate_sections(data, size, count, *ls)) return reject(nullptr);

  // Completeness.
  static const uint32_t kRequired[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 21, 23, 24, 26, 31};
  for (uint32_t id : kRequired)
    if (!ls->has(id)) return ls->refuse("section %u: missing", id), reject(nullptr);
  if (psx_mod_memory_snapshot_bytes() != 0 && !ls->has(BS_SEC_MOD_MEMORY))
    return ls->refuse("section %u: missing while mod memory arenas are in use", 17), reject(nullptr);
  if ((version == BOOT_STATE_VERSION_MOD_RECORDS) != ls->has(BS_SEC_MOD_RECORDS))
    return ls->refuse("section 22: presence does not match version %u", version), reject(nullptr);
  if (psx_mod_snapshot_layout_cookie() != 0 && !ls->has(BS_SEC_MOD_RECORDS))
    return ls->refuse("section %u: missing while mods register snapshot state", 22), reject(nullptr);
  if (ls->has(BS_SEC_CYCLE_SCALE) != cycle_scale_live())
    return ls->refuse("section %u: presence does not match the guest cycle scale %llu", 19,
                      psx_guest_cycle_scale_config()),
           reject(nullptr);

  // Comparison profile.
  const bool raster = ls->has(BS_SEC_RASTER), service = ls->has(BS_SEC_GPU_SERVICE),
             timers = ls->has(BS_SEC_TIMERS_SOURCE), dma_src = ls->has(BS_SEC_DMA_SOURCE);
  if (raster != raster_section_live() || service != (source_gpu_runtime_active() != 0) ||
      timers != (timers_source_active() != 0) || dma_src != (dma_src_active() != 0)) {
    std::fprintf(stderr,
                 "boot_state: reject — comparison-profile section presence does not match the active profile "
                 "(raster=%u service=%u timers=%u dma_src=%u)\n",
                 raster ? 1u : 0u, service ? 1u : 0u, timers ? 1u : 0u, dma_src ? 1u : 0u);
    return reject(nullptr);
  }
  if (!content_ok(*ls)) return reject(nullptr);

  // Dirty bitmap words and MDEC buffers.
  const uint32_t live_words = dirty_ram_get_bitmap_word_count();
  const uint32_t saved_words = uint32_t(ls->sec[BS_SEC_DIRTY_BITMAP].length / 4);
  std::vector<uint32_t> bitmap(std::min(saved_words, live_words));
  for (size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = get32(ls->sec[BS_SEC_DIRTY_BITMAP].data + 4 * i);
  const Located &mdec = ls->sec[BS_SEC_MDEC];
  if (!mdec_snapshot_prepare(mdec.data, uint32_t(mdec.length)))
    return reject("section 15: the MDEC buffers cannot be sized for it");

  // Apply, in the fixed order.
  double t_ram = 0, t_vram = 0, t_spuram = 0, t_other = 0;
  bool applied_ok = true;
  auto sec = [&](uint32_t id) -> const Located & { return ls->sec[id]; };
  static const uint32_t kOrder[] = {1, 23, 2,  24, 18, 26, 3,  17, 4,  5,  6,  19, 7,  8,
                                    9, 21, 10, 11, 12, 13, 15, 16, 14, 27, 28, 29, 30, 31};
  for (uint32_t id : kOrder) {
    if (!ls->has(id)) continue;
    const uint8_t *d = sec(id).data;
    const uint32_t n = uint32_t(sec(id).length);
    const auto t0 = std::chrono::steady_clock::now();
    switch (id) {
      case BS_SEC_CPU: applied_ok &= boot_state_decode_cpu(d, n, cpu) != 0; break;
      case BS_SEC_RAM:
        std::memcpy(memory_get_ram_ptr(), d, n);
        psx_kernel_bless_note_range(0, n);
        break;
      case BS_SEC_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), d, n); break;
      case BS_SEC_MOD_MEMORY: applied_ok &= psx_mod_memory_snapshot_read(d, n) != 0; break;
      case BS_SEC_IRQ:
        i_stat = get32(d);
        i_mask = get32(d + 4);
        psx_irq_refresh_cause_ip2();
        s_pending_vblank_phase = n == 12 ? get32(d + 8) : 0;
        s_pending_vblank_phase_valid = true;
        break;
      case BS_SEC_TIMERS: {
        uint16_t values[3], targets[3];
        uint32_t modes[3], phases[3], remainders[3];
        for (int i = 0; i < 3; ++i) {
          std::memcpy(&values[i], d + 2 * i, 2);
          modes[i] = get32(d + 6 + 4 * i);
          std::memcpy(&targets[i], d + 18 + 2 * i, 2);
          phases[i] = get32(d + 24 + 4 * i);
          remainders[i] = get32(d + 36 + 4 * i);
        }
        timers_set_snapshot(values, modes, targets, phases, remainders);
        break;
      }
      case BS_SEC_CYCLES:
        psx_cycle_count = get64(d);
        g_psx_gcs_frac = 0;
        break;
      case BS_SEC_CYCLE_SCALE: psx_guest_cycle_scale_restore(d); break;
      case BS_SEC_GPU: applied_ok &= gpu_snapshot_read(d, n) != 0; break;
      case BS_SEC_VRAM:
        gr_vram_transfer_in(0, 0, 1024, 512, reinterpret_cast<const uint16_t *>(d));
        if (gpu_vram_dirty_tracking()) {
          if (!s_vram_mirror) s_vram_mirror = static_cast<uint8_t *>(std::malloc(kVramBytes));
          if (s_vram_mirror) {
            std::memcpy(s_vram_mirror, d, kVramBytes);
            s_vram_mirror_valid = true;
          }
          gpu_vram_dirty_clear();
        } else {
          mirror_invalidate();
        }
        break;
      case BS_SEC_SPU: applied_ok &= spu_snapshot_read(d, n) != 0; break;
      case BS_SEC_CD_AUDIO: applied_ok &= spu_cd_snapshot_read(d, n) != 0; break;
      case BS_SEC_SPU_RAM: std::memcpy(spu_get_ram_ptr(), d, n); break;
      case BS_SEC_CDROM: applied_ok &= cdrom_snapshot_read(d, n) != 0; break;
      case BS_SEC_DMA: applied_ok &= dma_snapshot_read(d, n) != 0; break;
      case BS_SEC_SIO: applied_ok &= sio_snapshot_read(d, n) != 0; break;
      case BS_SEC_MDEC: applied_ok &= mdec_snapshot_read(d, n) != 0; break;
      case BS_SEC_ICACHE: applied_ok &= psx_icache_snapshot_read(d, int(n)) != 0; break;
      case BS_SEC_DIRTY_BITMAP: dirty_ram_set_bitmap_words(bitmap.data(), uint32_t(bitmap.size())); break;
      case BS_SEC_GAME_STARTED: s_pending_game_started = get32(d); break;
      case BS_SEC_CHECKPOINT: applied_ok &= dirty_ram_checkpoint_read(d, n) != 0; break;
      case BS_SEC_SCHEDULER: applied_ok &= psx_scheduler_snapshot_read(d, n, cpu) != 0; break;
      case BS_SEC_MEMORY_CONTROL: applied_ok &= memory_control_snapshot_read(d, int(n)) != 0; break;
      case BS_SEC_RASTER:
        if (interrupts_raster_wire_read(d, 80) && source_gpu_runtime_active())
          applied_ok &= source_gpu_raster_wire_read(d + 80, 160) != 0;
        break;
      case BS_SEC_GPU_SERVICE: applied_ok &= source_gpu_service_wire_read(d, n) != 0; break;
      case BS_SEC_TIMERS_SOURCE: applied_ok &= timers_source_wire_read(d, n) != 0; break;
      case BS_SEC_DMA_SOURCE: applied_ok &= dma_src_wire_read(d, n) != 0; break;
      case BS_SEC_IRQ_TIMING: applied_ok &= interrupts_timing_wire_read(d, n) != 0; break;
      default: break;
    }
    const double dt = ms_since(t0);
    if (id == BS_SEC_RAM) t_ram += dt;
    else if (id == BS_SEC_VRAM) t_vram += dt;
    else if (id == BS_SEC_SPU_RAM) t_spuram += dt;
    else t_other += dt;
  }
  if (!applied_ok) {
    // Every reader validated these bytes above; a refusal here is a fault of
    // this build and is reported as such.
    std::fputs("boot_state: a validated section was refused while applying\n", stderr);
  }

  // Finish.
  source_gpu_runtime_rederive_returns();
  interrupts_note_state_load(raster ? 1 : 0);
  if (s_pending_vblank_phase_valid) {
    interrupts_set_cycles_since_vblank(s_pending_vblank_phase);
    s_pending_vblank_phase_valid = false;
  }
  overlay_watch_invalidate_after_ram_restore();
  // Precise positions belong to the timeline the machine just left.
  gte_precision_timeline_invalidate();
  {
    uint8_t latch[4];
    put32(latch, s_pending_game_started);
    fntrace_snapshot_read(latch, 4);  // validated with the other sections
    s_pending_game_started = 0;
  }
  if (ls->has(BS_SEC_MOD_RECORDS)) psx_mod_snapshot_read(sec(BS_SEC_MOD_RECORDS).data, sec(BS_SEC_MOD_RECORDS).length);

  if (check && !check(cpu->pc)) {
    std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
    std::fputs(kGenericReject, stderr);
    return 0;
  }
  if (!quiet) psx_mod_snapshot_notify_loaded(data, size);
  ++g_psx_device_gen;
  std::fprintf(stderr,
               "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
               "apply_other=%.1f total=%.1f ms (file=%zu)\n",
               ls->inflate_ms, t_ram, t_vram, t_spuram, t_other, ms_since(t_start), size);
  return applied_ok ? 1 : 0;
}

// Reads a whole file of 36 bytes to 64 MiB; prints the refusals of a loader.
bool read_file(const char *path, std::vector<uint8_t> &out, bool report) {
  const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    if (report) std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
    return false;
  }
  if (st.st_size < BOOT_STATE_HEADER_BYTES || st.st_size > BOOT_STATE_MAX_BYTES) {
    ::close(fd);
    if (report) std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", long(st.st_size), path);
    return false;
  }
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t k = ::read(fd, out.data() + got, out.size() - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += size_t(k);
  }
  ::close(fd);
  return got == out.size();
}

}  // namespace

extern "C" {

void boot_state_encode_cpu(const CPUState *cpu, uint32_t resume_pc, uint8_t out[592]) {
  std::memset(out, 0, kCpuBytes);
  std::memcpy(out, cpu->gpr, 128);
  put32(out + 128, resume_pc);
  put32(out + 132, cpu->hi);
  put32(out + 136, cpu->lo);
  std::memcpy(out + 140, cpu->cop0, 128);
  std::memcpy(out + 268, cpu->cp2_data, 128);
  std::memcpy(out + 396, cpu->cp2_ctrl, 128);
  put64(out + 524, cpu->muldiv_ready_cycle);
  put64(out + 532, cpu->gte_ready_cycle);
  std::memcpy(out + 540, cpu->load_shadow, 33);
  out[573] = cpu->shadow_reg;
  out[574] = cpu->last_load_reg;
  out[575] = cpu->pending_load_reg;
  put32(out + 576, cpu->pending_load_delay);
  // A delayed load that commits before the next instruction (loaded two
  // instructions ago) is stored committed; one loaded by the previous
  // instruction stays pending.
  const uint32_t reg = cpu->load_delay_reg & 31;
  if (reg && cpu->load_delay_age >= 1) {
    put32(out + 4 * reg, cpu->load_delay_value);
  } else if (reg) {
    put32(out + 580, reg);
    put32(out + 584, cpu->load_delay_value);
    put32(out + 588, 1);
  }
}

int boot_state_decode_cpu(const uint8_t *in, uint32_t length, CPUState *cpu) {
  if (!in || !cpu || length != kCpuBytes) return 0;
  const uint32_t reg = get32(in + 580), flag = get32(in + 588);
  if (in[573] > 32 || in[574] > 32 || in[575] > 32 || reg >= 32 || flag > 1 || (flag == 1 && reg == 0)) return 0;
  for (int i = 0; i < 33; ++i)
    if (in[540 + i] > 32) return 0;
  std::memcpy(cpu->gpr, in, 128);
  cpu->gpr[0] = 0;
  cpu->pc = get32(in + 128);
  cpu->hi = get32(in + 132);
  cpu->lo = get32(in + 136);
  std::memcpy(cpu->cop0, in + 140, 128);
  std::memcpy(cpu->cp2_data, in + 268, 128);
  std::memcpy(cpu->cp2_ctrl, in + 396, 128);
  cpu->muldiv_ready_cycle = get64(in + 524);
  cpu->gte_ready_cycle = get64(in + 532);
  std::memcpy(cpu->load_shadow, in + 540, 33);
  cpu->shadow_reg = in[573];
  cpu->last_load_reg = in[574];
  cpu->pending_load_reg = in[575];
  cpu->pending_load_delay = get32(in + 576);
  cpu->load_delay_reg = flag ? reg : 0;
  cpu->load_delay_value = flag ? get32(in + 584) : 0;
  cpu->load_delay_age = 0;
  return 1;
}

uint32_t boot_state_layout_cookie(void) { return cookie_machine_part() ^ psx_mod_snapshot_layout_cookie(); }

int boot_state_save_buffer(CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **data, size_t *size) {
  return save_to_heap(cpu, bios, entry, false, data, size) ? 1 : 0;
}

int boot_state_save_buffer_raw(CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **data, size_t *size) {
  return save_to_heap(cpu, bios, entry, true, data, size) ? 1 : 0;
}

int boot_state_capture_raw(CPUState *cpu, uint32_t bios, uint32_t entry, uint8_t **buffer, size_t *capacity,
                           size_t *size) {
  if (size) *size = 0;
  if (!buffer || !capacity || !size || (*buffer == nullptr) != (*capacity == 0)) return 0;
  BootStateWriter w;
  w.raw = true;
  w.data = *buffer;
  w.capacity = *capacity;
  const bool ok = write_snapshot(w, cpu, bios, entry);
  *buffer = w.data;  // possibly reallocated: stays with the caller either way
  *capacity = w.capacity;
  if (!ok) return 0;
  *size = w.used;
  return 1;
}

int psx_capture_ring_save(rbe_snap_ring *ring, uint32_t tick, CPUState *cpu, uint32_t bios, uint32_t entry) {
  struct Capture {
    CPUState *cpu;
    uint32_t bios, entry;
  } job{cpu, bios, entry};
  if (!ring || !cpu) return 0;
  return rbe_snap_ring_capture(
      ring, tick,
      [](void *user, uint32_t, void **buffer, uint64_t *capacity, uint64_t *size) {
        const Capture *c = static_cast<const Capture *>(user);
        uint8_t *data = static_cast<uint8_t *>(*buffer);
        size_t cap = size_t(*capacity), used = 0;
        const int ok = boot_state_capture_raw(c->cpu, c->bios, c->entry, &data, &cap, &used);
        *buffer = data;
        *capacity = cap;
        *size = ok ? used : 0;
        return ok;
      },
      &job);
}

int boot_state_save(CPUState *cpu, uint32_t bios, uint32_t entry, const char *path) {
  if (!path) return 0;
  char temp[1024];
  const int n = std::snprintf(temp, sizeof temp, "%s.tmp", path);
  if (n < 0 || size_t(n) >= sizeof temp) return 0;
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!save_to_heap(cpu, bios, entry, false, &data, &size)) return 0;
  std::unique_ptr<uint8_t, decltype(&std::free)> owner(data, &std::free);
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  bool ok = write_all(fd, data, size) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = boot_state_replace_file(temp, path) != 0;
  if (!ok) ::unlink(temp);
  return ok ? 1 : 0;
}

int boot_state_set_capture(const char *path, uint32_t bios, uint32_t entry) {
  if (!path || !*path) {
    s_capture_path[0] = '\0';
    return 0;
  }
  std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path);
  s_capture_checksum = bios;
  s_capture_entry_pc = entry;
  return 1;
}

void boot_state_trigger_capture(CPUState *cpu) {
  if (!s_capture_path[0]) return;
  char path[sizeof s_capture_path];
  std::memcpy(path, s_capture_path, sizeof path);
  s_capture_path[0] = '\0';
  s_last_capture_result = boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path);
}

int boot_state_capture_armed(void) { return s_capture_path[0] ? 1 : 0; }
int boot_state_last_capture_result(void) { return s_last_capture_result; }

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental ? 1 : 0; }
void boot_state_vram_mirror_reset(void) { mirror_invalidate(); }
int boot_state_raster_section_active(void) { return raster_section_live() ? 1 : 0; }

int boot_state_check_buffer(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, char *message,
                            size_t capacity) {
  if (!message || capacity == 0) return 0;
  message[0] = '\0';
  size_t len = 0;
  auto add = [&](const char *fmt, auto... args) {
    char item[96];
    std::snprintf(item, sizeof item, fmt, args...);
    const char *parts[2] = {len ? "," : "", item};
    for (const char *part : parts)
      for (; *part && len + 1 < capacity; ++part) message[len++] = *part;
    message[len] = '\0';
  };
  if (!data || size < BOOT_STATE_HEADER_BYTES) {
    add("%s", "missing_or_truncated");
    return 0;
  }
  if (size > BOOT_STATE_MAX_BYTES) {
    add("%s", "too_large");
    return 0;
  }
  uint32_t h[9];
  for (int i = 0; i < 9; ++i) h[i] = get32(data + 4 * i);
  if (h[0] != BOOT_STATE_MAGIC) add("magic=%08X(want %08X)", h[0], uint32_t(BOOT_STATE_MAGIC));
  const uint32_t machine = cookie_machine_part();
  if (!psx_mod_snapshot_layout_cookie_matches(h[8] ^ machine)) {
    const uint32_t live = boot_state_layout_cookie();
    if ((h[8] ^ live) == BOOT_STATE_COOKIE_RAM_8MB) {
      const unsigned live_mib = psx_ram_8mb_active() ? 8 : 2;
      add("main_ram=%uMiB(want %uMiB)", live_mib == 8 ? 2u : 8u, live_mib);
    } else {
      add("%s", "enhancement_memory_layout_or_execution_profile_or_host_provider");
    }
    return 0;
  }
  if (h[1] != BOOT_STATE_VERSION && h[1] != BOOT_STATE_VERSION_MOD_RECORDS)
    add("version=%u(want %u..%u)", h[1], uint32_t(BOOT_STATE_VERSION), uint32_t(BOOT_STATE_VERSION_MOD_RECORDS));
  if (h[2] != bios) add("bios=%08X(want %08X)", h[2], bios);
  if (h[3] != entry) add("entry=%08X(want %08X)", h[3], entry);
  if (h[4] != PSX_OVERLAY_CODEGEN_HASH) add("codegen_hash=%08X(want %08X)", h[4], uint32_t(PSX_OVERLAY_CODEGEN_HASH));
  if (h[5] != BOOT_STATE_ABI_TAG) add("abi_tag=%d(want %d)", int(h[5]), int(BOOT_STATE_ABI_TAG));
  if (h[6] != BOOT_STATE_CODEGEN_VERSION) add("codegen_ver=%u(want %u)", h[6], uint32_t(BOOT_STATE_CODEGEN_VERSION));
  return len == 0 ? 1 : 0;
}

int boot_state_peek_cpu_pc_buffer(const uint8_t *data, size_t size, uint32_t *pc) {
  if (!data || !pc || size < BOOT_STATE_HEADER_BYTES || size > BOOT_STATE_MAX_BYTES) return 0;
  const uint32_t count = get32(data + 28);
  if (count == 0) return 0;
  uint64_t pos = BOOT_STATE_HEADER_BYTES;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < BOOT_STATE_SECTION_HEADER_BYTES) return 0;
    const uint8_t *h = data + pos;
    const uint64_t length = get64(h + 8);
    pos += BOOT_STATE_SECTION_HEADER_BYTES;
    if (length > BOOT_STATE_MAX_BYTES || length > size - pos) return 0;
    const uint8_t *payload = data + pos;
    pos += length;
    if (get32(h) != BS_SEC_CPU) continue;
    const uint32_t flag = get32(h + 4);
    if (flag == 0) {
      if (length != kCpuBytes) return 0;
      *pc = get32(payload + 128);
      return 1;
    }
    if (flag != 1 || length < 4 || get32(payload) != kCpuBytes) return 0;
    uint8_t out[kCpuBytes];
    uLongf got = kCpuBytes;
    if (uncompress(out, &got, payload + 4, uLong(length - 4)) != Z_OK || got != kCpuBytes) return 0;
    *pc = get32(out + 128);
    return 1;
  }
  return 0;
}

int boot_state_peek_cpu_pc(const char *path, uint32_t *pc) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes, false)) return 0;
  return boot_state_peek_cpu_pc_buffer(bytes.data(), bytes.size(), pc);
}

int boot_state_load_buffer(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, CPUState *cpu) {
  return load_buffer(data, size, bios, entry, cpu, nullptr, false);
}

int boot_state_load_buffer_checked(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, CPUState *cpu,
                                   BootStateResumeCheck check) {
  return load_buffer(data, size, bios, entry, cpu, check, false);
}

int boot_state_load_buffer_quiet(const uint8_t *data, size_t size, uint32_t bios, uint32_t entry, CPUState *cpu) {
  return load_buffer(data, size, bios, entry, cpu, nullptr, true);
}

int boot_state_load_checked(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu,
                            BootStateResumeCheck check) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes, true)) return 0;
  return load_buffer(bytes.data(), bytes.size(), bios, entry, cpu, check, false);
}

int boot_state_load(const char *path, uint32_t bios, uint32_t entry, CPUState *cpu) {
  return boot_state_load_checked(path, bios, entry, cpu, nullptr);
}

}  // extern "C"
