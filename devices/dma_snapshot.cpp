// DMA snapshot sections: the DMA section proper (271 bytes, plus the "SMD1"
// tail while the MDEC comparison decoder runs and the "SDB1" tail while any
// other comparison machine exists) and the 296-byte machines section. A
// section is validated as a whole before anything is copied.
#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "devices/dma.h"
#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "gpu/pst_cursor.h"

using namespace dma_detail;

namespace {

constexpr uint32_t kFixedBytes = 271;
constexpr uint32_t kMdecTailBytes = 56;
constexpr uint32_t kWireBytes = 296;
constexpr uint32_t kMachinesTailBytes = 308;
constexpr int kMdecIn = 5, kMdecOut = 6;

bool mdec_tail_present() { return mdec_source_active() != 0; }
bool machines_tail_present() { return dsm_flags() != 0; }

// Each group of the sections is described once; the same routine writes it
// from the live state and reads it into a staged copy.
template <class IO>
void dma_visit_record(IO &io, AsyncRecord &r) {
  io.u8(r.active);
  io.u8(r.started);
  io.u32(r.total);
  io.u32(r.remaining);
  io.u32(r.credit);
  io.u32(r.address);
}

template <class IO>
void dma_visit_machine(IO &io, DsmMachine &m) {
  io.u8(m.running);
  io.u8(m.halts_cpu);
  io.u8(m.stage);
  io.u8(m.held);
  io.u32(m.cursor);
  io.u32(m.words_left);
  io.u32(m.blk_words);
  io.u32(m.blk_pos);
  io.u32(m.node_count);
  io.u32(m.link);
  io.i32(m.credit);
  io.u64(m.served_until);
}

// The fixed part: channels, control registers, transfer records, the GPU
// list walker and the delayed completions.
template <class IO>
void dma_visit_fixed(IO &io, DmaState &st) {
  for (Channel &ch : st.ch) {
    io.u32(ch.madr);
    io.u32(ch.bcr);
    io.u32(ch.chcr);
  }
  io.u32(st.dpcr);
  io.u32(st.dicr);
  dma_visit_record(io, st.mdec[0]);
  dma_visit_record(io, st.mdec[1]);
  dma_visit_record(io, st.cdrom);
  dma_visit_record(io, st.gpu_block);
  GpuLinkedListState &w = st.walker;
  io.u8(w.active);
  io.u8(w.stage);
  io.u8(w.emit);
  io.u8(w.failed);
  io.u32(w.start_address);
  io.u32(w.node_address);
  io.u32(w.next_address);
  io.u32(w.payload_count);
  io.u32(w.payload_done);
  io.u32(w.wait);
  io.u32(w.nodes);
  io.u32(w.node_limit);
  io.u32(w.steps);
  io.i32(w.ot_rank);
  for (DelayedComplete &d : st.delayed) {
    io.u8(d.active);
    io.u32(d.words);
    io.u32(d.cycles_left);
  }
}

// The "SMD1" tail: the MDEC machines' own fields and their clock (the rest
// follows from the channel registers).
template <class IO>
void dma_visit_mdec_tail(IO &io, DsmMachine (&m)[kDsmRows], uint64_t &clock) {
  io.mark("SMD1", 4);
  io.u64(clock);
  for (int row : {kMdecIn, kMdecOut}) {
    DsmMachine &x = m[row];
    io.u8(x.running);
    io.u8(x.stage);
    io.u32(x.cursor);
    io.u32(x.words_left);
    io.i32(x.credit);
    io.u64(x.served_until);
  }
}

// Every machine, both waits and the MDEC clock: the machines section, and
// the body of the "SDB1" tail.
template <class IO>
void dma_visit_machines(IO &io, DsmMachine (&m)[kDsmRows], uint32_t &live, uint32_t &published, uint64_t &clock) {
  for (DsmMachine &x : m) dma_visit_machine(io, x);
  io.u32(live);
  io.u32(published);
  io.u64(clock);
}

template <class IO>
void dma_visit_machines_tail(IO &io, DsmMachine (&m)[kDsmRows], uint32_t &live, uint32_t &published, uint64_t &clock) {
  io.mark("SDB1", 4);
  io.mark_u32(dsm_flags());
  io.mark_u32(g_psx_ram_size);
  dma_visit_machines(io, m, live, published, clock);
}

void write_section(PstCursor *c) {
  PstWriteVisitor io{*c};
  DmaState st = s;
  st.dicr &= 0x7FFFFFFFu;
  dma_visit_fixed(io, st);
  uint32_t live = g_dsm_wait_live, published = static_cast<uint32_t>(g_dma_cpu_read_wait);
  uint64_t clock = g_dsm_mdec_clock;
  if (mdec_tail_present()) dma_visit_mdec_tail(io, g_dsm, clock);
  if (machines_tail_present()) dma_visit_machines_tail(io, g_dsm, live, published, clock);
  *c = io.c;
}

bool flag_ok(uint8_t v) { return v <= 1; }

// Checks the fixed part as read; false when any field is out of range.
bool fixed_ok(const DmaState &st) {
  for (const Channel &ch : st.ch)
    if (ch.madr > 0xFFFFFFu) return false;
  if (st.dicr & 0x80000000u) return false;
  for (const AsyncRecord *rec : {&st.mdec[0], &st.mdec[1], &st.cdrom, &st.gpu_block}) {
    const AsyncRecord &r = *rec;
    if (!flag_ok(r.active) || !flag_ok(r.started) || r.remaining > r.total) return false;
    if ((r.address & 3u) || r.address >= g_psx_ram_size) return false;
  }
  const GpuLinkedListState &w = st.walker;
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
  for (const DelayedComplete &d : st.delayed)
    if (!flag_ok(d.active)) return false;
  return true;
}

// The tails, parsed and checked; applied only by apply_tails.
struct Tails {
  bool mdec = false, machines = false;
  DsmMachine m[kDsmRows] = {};
  uint32_t wait_live = 0, wait_published = 0;
  uint64_t mdec_clock = 0;
};

// The two MDEC machines of an "SMD1" tail as read, their other fields rebuilt
// from the channel registers in force.
bool check_mdec_tail(const DsmMachine (&read)[kDsmRows], uint64_t clock, const DmaState &st, Tails *out) {
  out->mdec_clock = clock;
  for (int i = 0; i < 2; ++i) {
    DsmMachine m = read[kMdecIn + i];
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

// Every machine against the clock, both waits within their range.
bool machines_ok(const DsmMachine (&machines)[kDsmRows], uint32_t live, uint32_t published, uint64_t clock) {
  for (const DsmMachine &m : machines)
    if (!dsm_machine_valid(m, clock)) return false;
  return live <= 200 && published <= 200;
}

bool check_machines_tail(const DsmMachine (&machines)[kDsmRows], uint32_t live, uint32_t published, uint64_t clock,
                         Tails *out) {
  if (!machines_ok(machines, live, published, clock)) return false;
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

// Reads and checks the tails after the fixed part against the profiles now
// in force.
bool parse_tails(PstReadVisitor &r, const DmaState &st, Tails *out) {
  const bool want_mdec = mdec_tail_present(), want_machines = machines_tail_present();
  const uint32_t expected = (want_mdec ? kMdecTailBytes : 0) + (want_machines ? kMachinesTailBytes : 0);
  if (r.left() != expected) return false;
  if (want_mdec) {
    DsmMachine read[kDsmRows] = {};
    uint64_t clock = 0;
    dma_visit_mdec_tail(r, read, clock);
    if (!r.ok || !check_mdec_tail(read, clock, st, out)) return false;
    out->mdec = true;
  }
  if (want_machines) {
    DsmMachine read[kDsmRows] = {};
    uint32_t live = 0, published = 0;
    uint64_t clock = 0;
    dma_visit_machines_tail(r, read, live, published, clock);
    if (!r.ok || !check_machines_tail(read, live, published, clock, out)) return false;
  }
  return r.ok && r.at_end();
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
  PstReadVisitor r{pst_read_cursor(section, length)};
  dma_visit_fixed(r, *st);
  if (!r.ok || !fixed_ok(*st)) return false;
  if (!parse_tails(r, *st, tails)) return false;
  return !record_owned_by_machine(*st);
}

}  // namespace

extern "C" {

uint32_t dma_snapshot_bytes(void) {
  return kFixedBytes + (mdec_tail_present() ? kMdecTailBytes : 0) + (machines_tail_present() ? kMachinesTailBytes : 0);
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
  PstWriteVisitor io{buffer ? pst_buffer_cursor(buffer, kWireBytes) : pst_counting_cursor()};
  uint32_t live = g_dsm_wait_live, published = static_cast<uint32_t>(g_dma_cpu_read_wait);
  uint64_t clock = g_dsm_mdec_clock;
  dma_visit_machines(io, g_dsm, live, published, clock);
  return static_cast<uint32_t>(io.c.total);
}

// The whole section is checked before anything is applied: every machine
// against the guest clock, both waits within their range.
int dma_src_wire_read(const uint8_t *section, uint32_t length) {
  if (!section || length != kWireBytes) return 0;
  DsmMachine machines[kDsmRows] = {};
  uint32_t live = 0, published = 0;
  uint64_t mdec_clock = 0;
  PstReadVisitor r{pst_read_cursor(section, length)};
  dma_visit_machines(r, machines, live, published, mdec_clock);
  if (!r.ok || !r.at_end()) return 0;
  if (!machines_ok(machines, live, published, psx_cycle_count) || mdec_clock > psx_cycle_count) return 0;
  std::memcpy(g_dsm, machines, sizeof machines);
  g_dsm_wait_live = live;
  g_dma_cpu_read_wait = static_cast<int32_t>(published);
  g_dsm_mdec_clock = mdec_clock;
  return 1;
}

}  // extern "C"
