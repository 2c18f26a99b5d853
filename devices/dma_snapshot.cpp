// DMA snapshot sections: the DMA section proper (271 bytes, plus the "SMD1"
// tail while the MDEC comparison decoder runs and the "SDB1" tail while any
// other comparison machine exists) and the 296-byte machines section. A
// section is validated as a whole before anything is copied.
#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "devices/devices_util.h"
#include "devices/dma.h"
#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "gpu/pst_cursor.h"

using namespace dma_detail;

namespace {

constexpr uint32_t kFixedBytes = 271;
constexpr uint32_t kMdecTailBytes = 56;
constexpr uint32_t kMachineRecords = 7;
constexpr uint32_t kWireBytes = 296;

constexpr uint32_t kMachineBytes = 40;
constexpr uint32_t kMachinesTailBytes = 308;
constexpr int kMdecIn = 5, kMdecOut = 6;

bool mdec_tail_present() { return mdec_source_active() != 0; }
bool machines_tail_present() { return dsm_flags() != 0; }

void write_record(PstCursor *c, const AsyncRecord &r) {
  pst_w_u8(c, r.active);
  pst_w_u8(c, r.started);
  pst_w_u32(c, r.total);
  pst_w_u32(c, r.remaining);
  pst_w_u32(c, r.credit);
  pst_w_u32(c, r.address);
}

void write_machine(PstCursor *c, const DsmMachine &m) {
  pst_w_u8(c, m.running);
  pst_w_u8(c, m.halts_cpu);
  pst_w_u8(c, m.stage);
  pst_w_u8(c, m.held);
  for (uint32_t v : {m.cursor, m.words_left, m.blk_words, m.blk_pos, m.node_count, m.link}) pst_w_u32(c, v);
  pst_w_i32(c, m.credit);
  pst_w_u64(c, m.served_until);
}

void write_section(PstCursor *c) {
  for (const Channel &ch : s.ch) {
    pst_w_u32(c, ch.madr);
    pst_w_u32(c, ch.bcr);
    pst_w_u32(c, ch.chcr);
  }
  pst_w_u32(c, s.dpcr);
  pst_w_u32(c, s.dicr & 0x7FFFFFFFu);
  write_record(c, s.mdec[0]);
  write_record(c, s.mdec[1]);
  write_record(c, s.cdrom);
  write_record(c, s.gpu_block);
  const GpuLinkedListState &w = s.walker;
  pst_w_u8(c, w.active);
  pst_w_u8(c, w.stage);
  pst_w_u8(c, w.emit);
  pst_w_u8(c, w.failed);
  for (uint32_t v : {w.start_address, w.node_address, w.next_address, w.payload_count, w.payload_done, w.wait,
                     w.nodes, w.node_limit, w.steps})
    pst_w_u32(c, v);
  pst_w_i32(c, w.ot_rank);
  for (const DelayedComplete &d : s.delayed) {
    pst_w_u8(c, d.active);
    pst_w_u32(c, d.words);
    pst_w_u32(c, d.cycles_left);
  }
  if (mdec_tail_present()) {
    pst_w_bytes(c, "SMD1", 4);
    pst_w_u64(c, g_dsm_mdec_clock);
    for (int row : {kMdecIn, kMdecOut}) {
      const DsmMachine &m = g_dsm[row];
      pst_w_u8(c, m.running);
      pst_w_u8(c, m.stage);
      pst_w_u32(c, m.cursor);
      pst_w_u32(c, m.words_left);
      pst_w_i32(c, m.credit);
      pst_w_u64(c, m.served_until);
    }
  }
  if (machines_tail_present()) {
    pst_w_bytes(c, "SDB1", 4);
    pst_w_u32(c, dsm_flags());
    pst_w_u32(c, g_psx_ram_size);
    for (const DsmMachine &m : g_dsm) write_machine(c, m);
    pst_w_u32(c, g_dsm_wait_live);
    pst_w_u32(c, static_cast<uint32_t>(g_dma_cpu_read_wait));
    pst_w_u64(c, g_dsm_mdec_clock);
  }
}

DsmMachine parse_machine(const uint8_t *p) {
  DsmMachine m{};
  m.running = p[0];
  m.halts_cpu = p[1];
  m.stage = p[2];
  m.held = p[3];
  m.cursor = rd32(p + 4);
  m.words_left = rd32(p + 8);
  m.blk_words = rd32(p + 12);
  m.blk_pos = rd32(p + 16);
  m.node_count = rd32(p + 20);
  m.link = rd32(p + 24);
  m.credit = static_cast<int32_t>(rd32(p + 28));
  m.served_until = rd64(p + 32);
  return m;
}

AsyncRecord parse_record(const uint8_t *p) {
  return AsyncRecord{p[0], p[1], rd32(p + 2), rd32(p + 6), rd32(p + 10), rd32(p + 14)};
}

bool flag_ok(uint8_t v) { return v <= 1; }

// Parses and checks the fixed part; false when any field is out of range.
bool parse_fixed(const uint8_t *p, DmaState *out) {
  DmaState st{};
  for (int n = 0; n < 7; ++n) {
    st.ch[n].madr = rd32(p + 12 * n);
    st.ch[n].bcr = rd32(p + 12 * n + 4);
    st.ch[n].chcr = rd32(p + 12 * n + 8);
    if (st.ch[n].madr > 0xFFFFFFu) return false;
  }
  st.dpcr = rd32(p + 84);
  st.dicr = rd32(p + 88);
  if (st.dicr & 0x80000000u) return false;
  AsyncRecord *recs[4] = {&st.mdec[0], &st.mdec[1], &st.cdrom, &st.gpu_block};
  for (int i = 0; i < 4; ++i) {
    *recs[i] = parse_record(p + 92 + 18 * i);
    const AsyncRecord &r = *recs[i];
    if (!flag_ok(r.active) || !flag_ok(r.started) || r.remaining > r.total) return false;
    if ((r.address & 3u) || r.address >= g_psx_ram_size) return false;
  }
  GpuLinkedListState &w = st.walker;
  w.active = p[164];
  w.stage = p[165];
  w.emit = p[166];
  w.failed = p[167];
  w.start_address = rd32(p + 168);
  w.node_address = rd32(p + 172);
  w.next_address = rd32(p + 176);
  w.payload_count = rd32(p + 180);
  w.payload_done = rd32(p + 184);
  w.wait = rd32(p + 188);
  w.nodes = rd32(p + 192);
  w.node_limit = rd32(p + 196);
  w.steps = rd32(p + 200);
  w.ot_rank = static_cast<int32_t>(rd32(p + 204));
  if (!flag_ok(w.active) || !flag_ok(w.emit) || !flag_ok(w.failed)) return false;
  if (w.stage >= 4 || w.payload_count >= 256 || w.payload_count < w.payload_done) return false;
  if ((w.stage == 1 || w.stage == 3) ? w.wait > 1 : w.wait != 0) return false;
  if (w.active) {
    // Addresses of a live walk lie in RAM or the used GPU-DMA arena.
    if (w.stage == 0) return false;
    if (psx_mod_gpu_dma_resolve_address(w.start_address) != w.start_address ||
        psx_mod_gpu_dma_resolve_address(w.node_address) != w.node_address)
      return false;
    if (w.next_address > 0xFFFFFFu) return false;
  }
  for (int n = 0; n < 7; ++n) {
    const uint8_t *d = p + 208 + 9 * n;
    st.delayed[n] = DelayedComplete{d[0], rd32(d + 1), rd32(d + 5)};
    if (!flag_ok(d[0])) return false;
  }
  *out = st;
  return true;
}

// The tails, parsed and checked; applied only by apply_tails.
struct Tails {
  bool mdec = false, machines = false;
  DsmMachine m[kDsmRows] = {};
  uint32_t wait_live = 0, wait_published = 0;
  uint64_t mdec_clock = 0;
};

// The two MDEC machines of an "SMD1" tail, their other fields rebuilt from the
// channel registers in force.
bool parse_mdec_tail(const uint8_t *t, const DmaState &st, Tails *out) {
  if (std::memcmp(t, "SMD1", 4) != 0) return false;
  out->mdec_clock = rd64(t + 4);
  for (int i = 0; i < 2; ++i) {
    const uint8_t *r = t + 12 + 22 * i;
    DsmMachine m{};
    m.running = r[0];
    m.stage = r[1];
    m.cursor = rd32(r + 2);
    m.words_left = rd32(r + 6);
    m.credit = static_cast<int32_t>(rd32(r + 10));
    m.served_until = rd64(r + 14);
    if (m.running > 1 || m.stage > 1 || (m.stage && !m.running)) return false;
    if (m.words_left > 0x10000u || m.cursor > 0xFFFFFFu) return false;
    if (m.credit < -2048 || m.credit > (1 << 30)) return false;
    if (m.served_until > out->mdec_clock) return false;
    const Channel &ch = st.ch[i];
    m.blk_words = (ch.bcr & 0xFFFFu) ? (ch.bcr & 0xFFFFu) : 0x10000u;
    m.blk_pos = m.blk_words > m.words_left ? m.blk_words - m.words_left : 0;
    m.link = ch.madr & 0xFFFFFFu;
    m.halts_cpu = m.running && m.stage && m.words_left != 0 && (ch.chcr & 0x700u) == 0;
    out->m[kMdecIn + i] = m;
  }
  return true;
}

bool same_mdec_machine(const DsmMachine &a, const DsmMachine &b) {
  return a.running == b.running && a.stage == b.stage && a.cursor == b.cursor && a.words_left == b.words_left &&
         a.credit == b.credit && a.served_until == b.served_until;
}

bool parse_machines_tail(const uint8_t *t, Tails *out) {
  if (std::memcmp(t, "SDB1", 4) != 0) return false;
  if (rd32(t + 4) != dsm_flags() || rd32(t + 8) != g_psx_ram_size) return false;
  const uint64_t clock = rd64(t + 300);
  DsmMachine machines[kDsmRows];
  for (int row = 0; row < kDsmRows; ++row) {
    machines[row] = parse_machine(t + 12 + kMachineBytes * row);
    if (!dsm_machine_valid(machines[row], clock)) return false;
  }
  const uint32_t live = rd32(t + 292), published = rd32(t + 296);
  if (live > 200 || published > 200) return false;
  if (out->mdec) {
    // Both tails carry the MDEC machines and clock; they must agree.
    if (clock != out->mdec_clock) return false;
    for (int row : {kMdecIn, kMdecOut})
      if (!same_mdec_machine(machines[row], out->m[row])) return false;
  }
  std::memcpy(out->m, machines, sizeof machines);
  out->wait_live = live;
  out->wait_published = published;
  out->mdec_clock = clock;
  out->machines = true;
  return true;
}

// Checks the tails after the fixed part against the profiles now in force.
bool parse_tails(const uint8_t *t, uint32_t length, const DmaState &st, Tails *out) {
  const bool want_mdec = mdec_tail_present(), want_machines = machines_tail_present();
  const uint32_t expected = (want_mdec ? kMdecTailBytes : 0) + (want_machines ? kMachinesTailBytes : 0);
  if (length != expected) return false;
  if (want_mdec) {
    if (!parse_mdec_tail(t, st, out)) return false;
    out->mdec = true;
    t += kMdecTailBytes;
  }
  return !want_machines || parse_machines_tail(t, out);
}

void apply_tails(const Tails &t) {
  if (!t.mdec && !t.machines) return;
  std::memcpy(g_dsm, t.m, sizeof g_dsm);
  g_dsm_wait_live = t.wait_live;
  g_dma_cpu_read_wait = static_cast<int32_t>(t.wait_published);
  g_dsm_mdec_clock = t.mdec_clock;
}

// Transfers that the machines in force would be carrying out instead.
bool record_owned_by_machine(const DmaState &st) {
  if (mdec_source_active() && (st.mdec[0].active || st.mdec[1].active)) return true;
  if (((g_dsm_owned >> 2) & 1u) && st.walker.active) return true;
  if (((g_dsm_owned >> 4) & 1u) && st.delayed[4].active) return true;
  return false;
}

bool validate(const uint8_t *section, uint32_t length, DmaState *st, Tails *tails) {
  if (!section || length != dma_snapshot_bytes() || length < kFixedBytes) return false;
  if (!parse_fixed(section, st)) return false;
  if (!parse_tails(section + kFixedBytes, length - kFixedBytes, *st, tails)) return false;
  return !record_owned_by_machine(*st);
}

}  // namespace

extern "C" {

uint32_t dma_snapshot_bytes(void) {
  return kFixedBytes + (mdec_tail_present() ? kMdecTailBytes : 0) +
         (machines_tail_present() ? kMachinesTailBytes : 0);
}

uint32_t dma_snapshot_write(uint8_t *buffer) {
  PstCursor c = buffer ? pst_buffer_cursor(buffer, dma_snapshot_bytes()) : pst_counting_cursor();
  write_section(&c);
  return static_cast<uint32_t>(c.total);
}

int dma_snapshot_validate(const uint8_t *section, uint32_t length) {
  DmaState st{};
  Tails tails;
  return validate(section, length, &st, &tails) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t *section, uint32_t length) {
  DmaState st{};
  Tails tails;
  if (!validate(section, length, &st, &tails)) return 0;
  const bool was_active = s.walker.active != 0;
  s = st;
  restore_walk_tracking(was_active);
  apply_tails(tails);
  return 1;
}

int dma_src_active(void) { return profile_active() ? 1 : 0; }

uint32_t dma_src_wire_bytes(void) { return kWireBytes; }

uint32_t dma_src_wire_write(uint8_t *buffer) {
  PstCursor c = buffer ? pst_buffer_cursor(buffer, kWireBytes) : pst_counting_cursor();
  for (const DsmMachine &m : g_dsm) write_machine(&c, m);
  pst_w_u32(&c, g_dsm_wait_live);
  pst_w_u32(&c, static_cast<uint32_t>(g_dma_cpu_read_wait));
  pst_w_u64(&c, g_dsm_mdec_clock);
  return static_cast<uint32_t>(c.total);
}

// The whole section is checked before anything is applied: every machine
// against the guest clock, both waits within their range.
int dma_src_wire_read(const uint8_t *section, uint32_t length) {
  if (!section || length != kWireBytes) return 0;
  DsmMachine machines[kDsmRows];
  for (uint32_t m = 0; m < kMachineRecords; ++m) {
    machines[m] = parse_machine(section + kMachineBytes * m);
    if (!dsm_machine_valid(machines[m], psx_cycle_count)) return 0;
  }
  const uint32_t live = rd32(section + 280);
  const uint32_t published = rd32(section + 284);
  const uint64_t mdec_clock = rd64(section + 288);
  if (live > 200 || published > 200 || mdec_clock > psx_cycle_count) return 0;
  std::memcpy(g_dsm, machines, sizeof machines);
  g_dsm_wait_live = live;
  g_dma_cpu_read_wait = static_cast<int32_t>(published);
  g_dsm_mdec_clock = mdec_clock;
  return 1;
}

}  // extern "C"
