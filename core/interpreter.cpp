// R3000A interpreter. One call chain per instruction: the context wrapper
// (boundary hook, interrupt offer, load-delay pipeline), the inner step
// (evidence, instruction cache, cycle charge, execute) and the cycle step.
#include "core/interpreter.h"

#include <cstdio>
#include <initializer_list>

#include "core/bios_backend.h"
#include "core/core_util.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/exec_probes.h"
#include "core/gte.h"
#include "core/gte_latency.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interp_ws.h"
#include "core/irq_delivery.h"
#include "core/latency.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/pgxp.h"
#include "core/precise_slice.h"
#include "core/program_share.h"
#include "core/services.h"
#include "core/site_tables.h"
#include "core/trace_hooks.h"
#include "core/traps.h"

extern "C" {

uint32_t g_debug_last_store_pc = 0;

uint8_t g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;

uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_slice_irq_taken = 0;
uint64_t g_interp_irq_offers_taken = 0;
uint64_t g_interp_irq_offers_declined = 0;
uint32_t g_interp_irq_first_declined_pc = 0;

PsxCop0Slot cop0_slot = {0, 0};
PsxInterpCheckpoint s_checkpoint = {0, 0, 0, 0, 0};
int32_t g_interp_fast_steps = 1;
int32_t g_interp_boundary_in_progress = 0;

}  // extern "C"

namespace {

// Set when the instruction in the running delay slot raised an exception.
bool s_slot_exception = false;
// Whether the cycle-faithful timing model runs, read once per instruction by
// the context wrapper (the model is switched on at session start only).
bool s_timing = false;

inline uint32_t f_sa(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t f_imm(uint32_t w) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)));
}
inline uint32_t bit(uint32_t r) { return (1u << r) & ~1u; }

inline bool refresh_timing_model() { return s_timing = device_hook::source_gpu_runtime_active() != 0; }
inline bool outside_bios(uint32_t pc) { return (pc & 0x1FF80000u) != 0x1FC00000u; }
inline bool offer_site_ok(uint32_t pc) { return outside_bios(pc) || psx_is_dispatchable(pc); }

inline bool add_overflows(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return ((~(a ^ b) & (a ^ s)) >> 31) != 0;
}
inline bool sub_overflows(uint32_t a, uint32_t b) {
  const uint32_t d = a - b;
  return (((a ^ b) & (a ^ d)) >> 31) != 0;
}

int refuse(uint32_t pc, uint32_t w, const char *reason) {
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = w;
  g_unsupported_reason = reason;
  ++g_dirty_ram_aborts;
  return 1;
}

// Which instruction fields name the registers an instruction reads or writes,
// for the load-shadow rule: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 the link
// register. Indexed by primary opcode, and by funct for SPECIAL.
enum : uint8_t { kRoleRs = 1, kRoleRt = 2, kRoleRd = 4, kRoleLink = 8 };

struct RoleTables {
  uint8_t primary[64];
  uint8_t special[64];
};

constexpr RoleTables make_role_tables() {
  RoleTables t{};
  t.primary[0x03] = kRoleLink;
  t.primary[0x04] = t.primary[0x05] = kRoleRs | kRoleRt;
  t.primary[0x06] = t.primary[0x07] = kRoleRs;
  for (int op = 0x08; op <= 0x0E; ++op) t.primary[op] = kRoleRs | kRoleRt;
  t.primary[0x0F] = kRoleRt;
  for (int op : {0x28, 0x29, 0x2A, 0x2B, 0x2E}) t.primary[op] = kRoleRs | kRoleRt;
  for (int fn : {0x00, 0x02, 0x03}) t.special[fn] = kRoleRt | kRoleRd;
  for (int fn : {0x04, 0x06, 0x07, 0x2A, 0x2B}) t.special[fn] = kRoleRs | kRoleRt | kRoleRd;
  for (int fn = 0x20; fn <= 0x27; ++fn) t.special[fn] = kRoleRs | kRoleRt | kRoleRd;
  t.special[0x08] = t.special[0x09] = kRoleRs | kRoleRd;
  t.special[0x10] = t.special[0x12] = kRoleRd;
  t.special[0x11] = t.special[0x13] = kRoleRs;
  for (int fn = 0x18; fn <= 0x1B; ++fn) t.special[fn] = kRoleRs | kRoleRt;
  return t;
}
constexpr RoleTables kRoles = make_role_tables();

inline uint32_t roles_of(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0x00) return kRoles.special[w & 63];
  if (op == 0x01) return kRoleRs | ((f_rt(w) & 0x1E) == 0x10 ? kRoleLink : 0);
  return kRoles.primary[op];
}

// Loads, stores, LWC2 and SWC2.
inline bool is_memory_access(uint32_t op) {
  return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

bool is_control_transfer(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op >= 0x01 && op <= 0x07) return true;
  return op == 0x00 && ((w & 63) == 0x08 || (w & 63) == 0x09);
}

// True for the instructions whose result lands through the load-delay slot.
inline bool is_delayed_load(const CPUState *cpu, uint32_t w) {
  const uint32_t op = w >> 26;
  if (op >= 0x20 && op <= 0x26) return true;
  if ((op & 0x3D) != 0x10) return false;  // neither COP0 nor COP2
  if (op == 0x10 && f_rs(w) == 0) {
    const uint32_t rd = f_rd(w);
    return rd == 3 || (rd >= 5 && rd <= 9) || (rd >= 11 && rd <= 15);
  }
  if (op == 0x12 && (f_rs(w) == 0 || f_rs(w) == 2)) return (cpu->cop0[12] >> 30) & 1;
  return false;
}

// The general register a non-load instruction writes (0 for none), for the
// rule that a newer write cancels the pending load.
__attribute__((always_inline)) inline uint32_t written_register(const CPUState *cpu, uint32_t w) {
  const uint32_t op = w >> 26;
  const uint32_t *r = cpu->gpr;
  // clang-format off
  switch (op) {
    case 0x00: {
      const uint32_t fn = w & 63, rd = f_rd(w);
      switch (fn) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
        case 0x10: case 0x12: case 0x21: case 0x23: case 0x24: case 0x25:
        case 0x26: case 0x27: case 0x2A: case 0x2B:
          return rd;
        case 0x09: return (r[f_rs(w)] & 3) ? 0 : rd;
        case 0x20: return add_overflows(r[f_rs(w)], r[f_rt(w)]) ? 0 : rd;
        case 0x22: return sub_overflows(r[f_rs(w)], r[f_rt(w)]) ? 0 : rd;
        default: return 0;
      }
    }
    case 0x01: return (f_rt(w) & 0x1E) == 0x10 ? 31 : 0;
    case 0x03: return 31;
    case 0x08: return add_overflows(r[f_rs(w)], f_imm(w)) ? 0 : f_rt(w);
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: return f_rt(w);
    default: return 0;
  }
  // clang-format on
}

// The load-delay slot at the start of a step: a load made two steps ago
// lands in its register, one made by the previous step waits one more.
__attribute__((always_inline)) inline void age_pending_load(CPUState *cpu) {
  if (cpu->load_delay_reg) {
    if (cpu->load_delay_age >= 1) {
      cpu->gpr[cpu->load_delay_reg & 31] = cpu->load_delay_value;
      cpu->load_delay_reg = 0;
      cpu->load_delay_age = 0;
      cpu->gpr[0] = 0;
    } else {
      cpu->load_delay_age = 1;
    }
  }
}

// A step that is not a delayed load and writes the register a load still
// waits for cancels that load.
__attribute__((always_inline)) inline void cancel_pending_load(CPUState *cpu, uint32_t w) {
  if (cpu->load_delay_reg && written_register(cpu, w) == cpu->load_delay_reg) {
    cpu->load_delay_reg = 0;
    cpu->load_delay_age = 0;
  }
}

__attribute__((noinline)) void service_if_idle() {
  if (!psx_in_device_service) psx_devices_service_to_now();
}

// One instruction's cycle, inline for the common unscaled case: the shadow
// or the charge, then the commit of the pending load (the caller ends the
// shadows of the registers the instruction uses in between).
inline void cyc_charge_one(CPUState *cpu) {
  uint8_t sr = cpu->shadow_reg <= 32 ? cpu->shadow_reg : 32;
  if (cpu->load_shadow[sr]) {
    --cpu->load_shadow[sr];
  } else if (!g_ls_replay_active) {
    // Unscaled and not stepping devices cycle by cycle: psx_cpu_charge(1)
    // inline. It closes the batch a load's charge may have left open (the
    // batch's cycles and this one are added at once) and services the
    // devices when the deadline is reached.
    const uint32_t batch = g_psx_cyc_batch;
    if (g_psx_gcs_recip_q16 == 65536u && !g_event_step_conservative && batch != 0xFFFFFFFFu) [[likely]] {
      if (batch) [[unlikely]] {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
      }
      psx_cycle_count += uint64_t(batch) + 1;
      if (psx_cycle_count >= psx_next_service_cycle || psx_next_service_cycle == 0) [[unlikely]]
        service_if_idle();
    } else {
      psx_cpu_charge(1);
    }
  }
}

inline void cyc_commit_pending(CPUState *cpu, uint32_t dest) {
  uint32_t e = cpu->pending_load_reg <= 32 ? cpu->pending_load_reg : 32;
  if (dest < 32 && dest == e) e = 0;
  cpu->load_shadow[e] = static_cast<uint8_t>(cpu->pending_load_delay & 0xFF);
  cpu->last_load_reg = static_cast<uint8_t>(e);
  cpu->shadow_reg = static_cast<uint8_t>(cpu->shadow_reg | (e & 31));
  cpu->pending_load_reg = 32;
}

inline void cyc_step(CPUState *cpu, uint32_t mask, uint32_t dest) {
  cyc_charge_one(cpu);
  for (uint32_t m = mask & ~1u; m; m &= m - 1) cpu->load_shadow[__builtin_ctz(m)] = 0;
  cyc_commit_pending(cpu, dest);
}

// cyc_step with the mask given by the instruction's register roles.
__attribute__((always_inline)) inline void cyc_step_word(CPUState *cpu, uint32_t w) {
  cyc_charge_one(cpu);
  const uint32_t roles = roles_of(w);
  uint8_t *ls = cpu->load_shadow;
  // Register 0 never counts: its slot is redirected to the unused slot 32.
  if (roles & kRoleRs) ls[f_rs(w) ? f_rs(w) : 32] = 0;
  if (roles & kRoleRt) ls[f_rt(w) ? f_rt(w) : 32] = 0;
  if (roles & kRoleRd) ls[f_rd(w) ? f_rd(w) : 32] = 0;
  if (roles & kRoleLink) ls[31] = 0;
  cyc_commit_pending(cpu, 32);
}

__attribute__((always_inline)) inline void mark_executed(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys - g_psx_program_text_lo < g_psx_program_text_size) ++g_psx_interpreted_program_insns;
  if ((pc & 3) || phys >= g_psx_ram_size) return;
  if (!g_dirty_ram_exec_pc_bitmap) psx_interp_evidence_alloc();
  if (!g_dirty_ram_exec_pc_bitmap) return;
  const uint32_t word = phys >> 2;
  uint32_t &cell = g_dirty_ram_exec_pc_bitmap[word >> 5];
  const uint32_t b = 1u << (word & 31);
  if (cell & b) return;
  cell |= b;
  g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((pc >> 12) & 31);
}

// Offers an interrupt at an instruction boundary outside a delay slot.
// Returns true when one was delivered (the PC field says where to go on).
bool offer_interrupt(CPUState *cpu, uint32_t pc) {
  const uint64_t before = g_irq_deliver_count;
  const uint32_t saved_resume = g_dirty_safe_resume_pc;
  cpu->pc = pc;
  g_dirty_safe_resume_pc = pc;
  psx_check_interrupts(cpu);
  g_dirty_safe_resume_pc = saved_resume;
  if (g_irq_deliver_count != before) {
    ++g_interp_irq_offers_taken;
    if (cpu->pc == 0) cpu->pc = pc;
    return true;
  }
  if (!g_interp_irq_offers_declined++) g_interp_irq_first_declined_pc = pc;
  return false;
}

int branch(CPUState *cpu, uint32_t pc, bool taken, uint32_t target) {
  const uint32_t next = taken ? target : pc + 8;
  if (!exec_delay_slot(cpu, pc + 4, next, taken ? 1 : 0)) cpu->pc = next;
  return 1;
}

int store(CPUState *cpu, uint32_t pc, uint32_t addr, uint32_t value, int width) {
  g_debug_last_store_pc = pc;
  if ((width == 2 && (addr & 1)) || (width == 4 && (addr & 3))) {
    interp_exception(cpu, 5, addr, pc);
    return 1;
  }
  // Narrow stores hand the bus the whole register: the I/O window sees the
  // word the CPU drives, memory takes the low bytes.
  if (width == 1) cpu->write_byte(addr, value);
  else if (width == 2) cpu->write_half(addr, value);
  else cpu->write_word(addr, value);
  return 0;
}

int exec_cop0(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t cop0_value) {
  const uint32_t rs = f_rs(w), rt = f_rt(w), rd = f_rd(w);
  // clang-format off
  switch (rs) {
    case 0: case 2:
      cpu->gpr[rt] = cop0_value;
      cpu->pending_load_reg = static_cast<uint8_t>(rt);
      cpu->pending_load_delay = 0;
      return 0;
    case 4: case 6: {
      const uint32_t v = cpu->gpr[rt];
      if (rd == 13)
        cpu->cop0[13] = (cpu->cop0[13] & ~0x300u) | (v & 0x300u);
      else
        cpu->cop0[rd] = v;
      if ((rd == 12 || rd == 13) && (cpu->cop0[12] & 1) && (cpu->cop0[12] & cpu->cop0[13] & 0x300u)) {
        cpu->pc = pc + 4;
        g_dirty_safe_resume_pc = pc + 4;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = 0;
        return cpu->pc != pc + 4 ? 1 : 0;
      }
      return 0;
    }
    default:
      if (rs < 16) return refuse(pc, w, "COP0 op");
      // A command word (bit 25 set): RFE, or a command this CPU does not
      // assign, which does nothing.
      if ((w & 63) == 0x10) {
        const uint32_t sr = cpu->cop0[12];
        cpu->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        psx_rfe_mark_escape();
      }
      return 0;
  }
  // clang-format on
}

int exec_cop2(CPUState *cpu, uint32_t pc, uint32_t w) {
  const uint32_t rs = f_rs(w), rt = f_rt(w), rd = f_rd(w);
  if (rs >= 16) {
    gte_execute(cpu, w & 0x1FFFFFFu);
    return 0;
  }
  switch (rs) {
    case 0:
      psx_gte_read(cpu, rt);
      cpu->gpr[rt] = gte_read_data(cpu, rd);
      return 0;
    case 2:
      psx_gte_read(cpu, rt);
      cpu->gpr[rt] = gte_read_ctrl(cpu, rd);
      return 0;
    case 4:
      psx_gte_stall(cpu);
      gte_write_data(cpu, rd, cpu->gpr[rt]);
      return 0;
    case 6:
      psx_gte_stall(cpu);
      gte_write_ctrl(cpu, rd, cpu->gpr[rt]);
      return 0;
    default: return refuse(pc, w, "COP2 op");
  }
}

__attribute__((always_inline)) inline int exec_special(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t *next_pc) {
  uint32_t *r = cpu->gpr;
  const uint32_t rs = f_rs(w), rt = f_rt(w), rd = f_rd(w), sa = f_sa(w);
  const uint32_t a = r[rs], b = r[rt];
  // clang-format off
  switch (w & 63) {
    case 0x00: r[rd] = b << sa; break;
    case 0x02: r[rd] = b >> sa; break;
    case 0x03: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(b) >> sa); break;
    case 0x04: r[rd] = b << (a & 31); break;
    case 0x06: r[rd] = b >> (a & 31); break;
    case 0x07: r[rd] = static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31)); break;
    case 0x08:
      if (a & 3) {
        interp_exception(cpu, 4, a, pc);
        return 1;
      }
      // An exception return (jr k0 with rfe in its slot) lands anywhere: no seed.
      if (g_psx_seed_capture && rs != 31 && interp_fetch_word(pc + 4) != 0x42000010u) [[unlikely]]
        psx_seed_capture_note(a);
      return branch(cpu, pc, true, a);
    case 0x09: {
      if (a & 3) {
        interp_exception(cpu, 4, a, pc);
        return 1;
      }
      if (g_psx_seed_capture) [[unlikely]]
        psx_seed_capture_note(a);
      if (rd) r[rd] = pc + 8;
      if (exec_delay_slot(cpu, pc + 4, a, 1)) return 1;
      if (rd != 31) {
        cpu->pc = a;
        return 1;
      }
      return interp_call(cpu, pc, a, rd, 0, next_pc);
    }
    case 0x0C: {
      cpu->pc = pc;
      psx_syscall(cpu, (w >> 6) & 0xFFFFF);
      return cpu->pc != 0 ? 1 : 0;
    }
    case 0x0D: {
      const bool in_slot = cop0_slot.active && cop0_slot.pc == pc;
      if (!in_slot && psx_break_enter_guest_vector(cpu, pc)) return 1;
      psx_break(cpu, (w >> 6) & 0xFFFFF, pc);
      return 1;
    }
    case 0x10: psx_muldiv_stall(cpu); r[rd] = cpu->hi; break;
    case 0x11: cpu->hi = a; break;
    case 0x12: psx_muldiv_stall(cpu); r[rd] = cpu->lo; break;
    case 0x13: cpu->lo = a; break;
    case 0x18: {
      const int64_t p = int64_t(int32_t(a)) * int64_t(int32_t(b));
      cpu->lo = static_cast<uint32_t>(p);
      cpu->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
      psx_muldiv_set(cpu, psx_mult_latency_s(static_cast<int32_t>(a)));
      break;
    }
    case 0x19: {
      const uint64_t p = uint64_t(a) * uint64_t(b);
      cpu->lo = static_cast<uint32_t>(p);
      cpu->hi = static_cast<uint32_t>(p >> 32);
      psx_muldiv_set(cpu, psx_mult_latency_u(a));
      break;
    }
    case 0x1A: {
      const int32_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
      if (d == 0) {
        cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
        cpu->hi = a;
      } else if (a == 0x80000000u && d == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
      } else {
        cpu->lo = static_cast<uint32_t>(n / d);
        cpu->hi = static_cast<uint32_t>(n % d);
      }
      psx_muldiv_set(cpu, 37);
      break;
    }
    case 0x1B:
      if (b == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = a;
      } else {
        cpu->lo = a / b;
        cpu->hi = a % b;
      }
      psx_muldiv_set(cpu, 37);
      break;
    case 0x20: case 0x21: r[rd] = a + b; break;
    case 0x22: case 0x23: r[rd] = a - b; break;
    case 0x24: r[rd] = a & b; break;
    case 0x25: r[rd] = a | b; break;
    case 0x26: r[rd] = a ^ b; break;
    case 0x27: r[rd] = ~(a | b); break;
    case 0x2A: r[rd] = static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1 : 0; break;
    case 0x2B: r[rd] = a < b ? 1 : 0; break;
    default: break;  // undefined functs do nothing
  }
  // clang-format on
  return 0;
}

// The immediate ALU forms (primary opcodes 08h-0Fh).
__attribute__((always_inline)) inline void exec_alu_immediate(uint32_t *r, uint32_t w) {
  const uint32_t rs = f_rs(w), rt = f_rt(w), imm = f_imm(w);
  // clang-format off
  switch (w >> 26) {
    case 0x08: case 0x09: r[rt] = r[rs] + imm; break;
    case 0x0A: r[rt] = static_cast<int32_t>(r[rs]) < static_cast<int32_t>(imm) ? 1 : 0; break;
    case 0x0B: r[rt] = r[rs] < imm ? 1 : 0; break;
    case 0x0C: r[rt] = r[rs] & (w & 0xFFFF); break;
    case 0x0D: r[rt] = r[rs] | (w & 0xFFFF); break;
    case 0x0E: r[rt] = r[rs] ^ (w & 0xFFFF); break;
    case 0x0F: r[rt] = w << 16; break;
    default: break;
  }
  // clang-format on
}

// The instruction cache model's look-up of the step's PC.
__attribute__((always_inline)) inline void icache_step(CPUState *cpu, uint32_t pc) {
  if (!g_ls_replay_active && g_psx_icache_active != 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc)
    psx_icache_fetch_miss(cpu, pc);
}

// A branch or jump at pc executing in the delay slot of another one, as the
// console runs it: decided and linked as usual, but its own delay slot is
// the word at `slot` (the first one's next PC) and execution then goes on
// at its target, or at slot + 4 when it is not taken. Sets the PC field.
__attribute__((noinline, cold)) int chained_transfer(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t slot) {
  age_pending_load(cpu);
  cancel_pending_load(cpu, w);
  mark_executed(pc);
  icache_step(cpu, pc);
  cyc_step_word(cpu, w);
  uint32_t *r = cpu->gpr;
  const uint32_t op = w >> 26, a = r[f_rs(w)];
  bool taken = true;
  uint32_t target = pc + 4 + (f_imm(w) << 2);
  // clang-format off
  switch (op) {
    case 0x00:  // JR, JALR
      if (a & 3) {
        interp_exception(cpu, 4, a, pc);
        return 1;
      }
      if ((w & 63) == 0x09 && f_rd(w)) r[f_rd(w)] = pc + 8;
      target = a;
      break;
    case 0x01: {
      const uint32_t kind = f_rt(w);
      if (kind != 0 && kind != 1 && kind != 16 && kind != 17) return refuse(pc, w, "REGIMM rt");
      taken = (kind & 1) ? static_cast<int32_t>(a) >= 0 : static_cast<int32_t>(a) < 0;
      if (kind & 16) r[31] = pc + 8;
      break;
    }
    case 0x02: case 0x03:
      target = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2);
      if (op == 0x03) r[31] = pc + 8;
      break;
    case 0x04: taken = a == r[f_rt(w)]; break;
    case 0x05: taken = a != r[f_rt(w)]; break;
    case 0x06: taken = static_cast<int32_t>(a) <= 0; break;
    default: taken = static_cast<int32_t>(a) > 0; break;
  }
  // clang-format on
  r[0] = 0;
  const uint32_t next = taken ? target : slot + 4;
  if (!exec_delay_slot(cpu, slot, next, taken ? 1 : 0)) cpu->pc = next;
  return 1;
}

// BEQ, BNE, BLEZ and BGTZ (primary opcodes 04h-07h); ws: the PC may be a
// widescreen site.
__attribute__((always_inline)) inline int compare_branch(CPUState *cpu, uint32_t pc, uint32_t w, bool ws = false) {
  const uint32_t *r = cpu->gpr;
  const uint32_t a = r[f_rs(w)];
  bool taken;
  switch (w >> 26) {
    case 0x04: taken = a == r[f_rt(w)]; break;
    case 0x05: taken = a != r[f_rt(w)]; break;
    case 0x06: taken = static_cast<int32_t>(a) <= 0; break;
    default: taken = static_cast<int32_t>(a) > 0; break;
  }
  if (ws) [[unlikely]]
    taken = g_ws_site_hooks.branch(cpu, pc, w, taken ? 1 : 0) != 0;
  return branch(cpu, pc, taken, pc + 4 + (f_imm(w) << 2));
}

// The step itself, inlined into the public entry points and the block step.
// kHooks false is the same step compiled with the timing model and every
// optional per-instruction hook known to be off (see hooks_off): each hook
// test folds away, nothing else changes.
template <bool kHooks>
__attribute__((always_inline)) inline int inner_impl(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t *next_pc,
                                                     uint32_t fetched);
template <bool kHooks>
__attribute__((always_inline)) inline int context_impl(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc,
                                                       int in_slot, uint32_t branch_next, int taken, bool timing);

// SPECIAL functs that only compute a register from registers: no trap, no
// HI/LO, no control transfer.
constexpr uint64_t kPlainSpecial = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                   (1ull << 0x07) | (0xFFull << 0x20) | (1ull << 0x2A) | (1ull << 0x2B);

// True when the timing model and every optional per-instruction hook other
// than the instruction cache model are off for the step of w at pc (and the
// fast steps are not switched off).
__attribute__((always_inline)) inline bool hooks_off(uint32_t pc_of_step, uint32_t w) {
  if (!(g_interp_fast_steps && !s_timing &&
        !(g_psx_mod_instruction_hooks | g_psx_mod_immediate_live | g_input_instruction_histogram_active |
          g_pgxp_active) &&
        !g_psx_cpu_step_boundary_callback))
    return false;
  // A widescreen site takes the full step; any other PC pays one filter test.
  if (g_ws_interp_hooks) [[unlikely]]
    return !ws_site_filter_hit(pc_of_step, w);
  return true;
}

// True for the words whose hooks-off step does nothing but the pending
// load's aging, the evidence, the cache look-up, the cycle and the register
// result or the compare branch: a register-only ALU form or BEQ/BNE/BLEZ/BGTZ
// (neither a load nor a coprocessor access, so it never enters the
// load-delay slot itself).
__attribute__((always_inline)) inline bool plain_word(uint32_t w) {
  const uint32_t op = w >> 26;
  return op == 0 ? ((kPlainSpecial >> (w & 63)) & 1) != 0 : (op >= 0x04 && op <= 0x0F);
}

// The full step of a plain_word word with the hooks off, in the order the
// full step takes it.
__attribute__((always_inline)) inline int short_step(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t *next_pc);

// The full step, out of line so that the callers' short path keeps a small
// frame.
__attribute__((noinline)) int context_full(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc, int in_slot,
                                           uint32_t branch_next, int taken) {
  return context_impl<true>(cpu, pc, word, next_pc, in_slot, branch_next, taken, s_timing);
}

// The full step with the hooks known to be off (loads, stores, jumps,
// coprocessor words), out of line for the same reason.
__attribute__((noinline)) int context_quiet(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc, int in_slot,
                                            uint32_t branch_next, int taken) {
  return context_impl<false>(cpu, pc, word, next_pc, in_slot, branch_next, taken, false);
}

// context_full, or the same step without the hook tests where the hooks are
// off (short_step for the plain words).
__attribute__((always_inline)) inline int context_step(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc,
                                                       int in_slot, uint32_t branch_next, int taken) {
  if (hooks_off(pc, word)) [[likely]] {
    if (plain_word(word)) return short_step(cpu, pc, word, next_pc);
    return context_quiet(cpu, pc, word, next_pc, in_slot, branch_next, taken);
  }
  return context_full(cpu, pc, word, next_pc, in_slot, branch_next, taken);
}

}  // namespace

extern "C" {

uint32_t fetch_word(uint32_t address) { return interp_fetch_word(address); }

uint32_t interp_fetch_outside_ram(uint32_t address) {
  uint32_t w;
  // Not RAM: the ROM word when there is one, else a word the decoder refuses.
  return memory_peek_instruction_word(address & ~3u, &w) ? w : 0xFFFFFFFFu;
}

uint32_t interp_fetch_held(uint32_t pc) {
  if (pc < 0xA0000000u && psx_icache_enabled()) {
    const uint32_t slot = (pc >> 2) & 0x3FF;
    if (g_psx_icache_tv[slot] == pc && g_psx_icache_held[slot]) return g_psx_icache_data[slot];
  }
  return interp_fetch_word(pc);
}

uint32_t interp_fetch(uint32_t pc) {
  if (g_psx_icache_active != 0 && device_hook::source_gpu_runtime_active()) return interp_fetch_held(pc);
  return interp_fetch_word(pc);
}

void interp_cyc_step(CPUState *cpu, uint32_t dep_mask_bits, uint32_t dest) { cyc_step(cpu, dep_mask_bits, dest); }

void interp_exception(CPUState *cpu, uint32_t code, uint32_t bad_address, uint32_t epc) {
  if (cpu->load_delay_reg) {
    cpu->gpr[cpu->load_delay_reg & 31] = cpu->load_delay_value;
    cpu->load_delay_reg = 0;
  }
  cpu->gpr[0] = 0;
  uint32_t cause = (cpu->cop0[13] & 0x7FFFFF83u) | ((code & 31) << 2);
  // An exception in a branch delay slot: EPC names the branch and CAUSE.BD
  // is set, so the handler's return re-executes the branch.
  if (cop0_slot.active && epc == cop0_slot.pc) {
    epc -= 4;
    cause |= 0x80000000u;
    s_slot_exception = true;
  }
  if (code != 6 && code != 7) cpu->cop0[8] = bad_address;  // a bus error leaves BadVaddr alone
  cpu->cop0[13] = cause;
  const uint32_t sr = cpu->cop0[12];
  cpu->cop0[12] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
  cpu->cop0[14] = epc;
  cpu->pc = (cpu->cop0[12] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}

int interp_fetch_bus_error(CPUState *cpu, uint32_t pc) {
  if (!psx_fetch_bus_faults(pc)) return 0;
  interp_exception(cpu, 6, 0, pc);
  return 1;
}

void interp_refusal_halt(void) {
  char text[160];
  std::snprintf(text, sizeof text, "interpreter refused the word 0x%08X at PC 0x%08X (%s)", g_unsupported_insn,
                g_unsupported_pc, g_unsupported_reason ? g_unsupported_reason : "unknown");
  std::fprintf(stderr, "kelvantor: %s\n", text);
  psx_fatal_halt(text);
}

int exec_one(CPUState *cpu, uint32_t pc, uint32_t *next_pc) {
  if (!g_precise_mode && refresh_timing_model()) {
    // The watch sees every boundary the timing model offers at: taken (1),
    // declined (0), or not offered here (-1).
    int decided = -1;
    if (precise_irq_deliverable() && psx_irq_opcode_eligible(pc) && offer_site_ok(pc))
      decided = offer_interrupt(cpu, pc) ? 1 : 0;
    sd_watch_note("dirty_irq_before", cpu, pc, decided);
    if (decided == 1) return 1;
  }
  return exec_one_fetched_context(cpu, pc, interp_fetch(pc), next_pc, 0, 0, 0);
}

int exec_one_fetched_context(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc, int in_slot,
                             uint32_t branch_next, int taken) {
  refresh_timing_model();
  return context_step(cpu, pc, word, next_pc, in_slot, branch_next, taken);
}

int interp_timing_refresh(void) { return refresh_timing_model() ? 1 : 0; }

int interp_block_step(CPUState *cpu, uint32_t pc, uint32_t *word, uint32_t *next_pc) {
  const uint32_t w = s_timing && g_psx_icache_active != 0 ? interp_fetch_held(pc) : interp_fetch_word(pc);
  *word = w;
  return context_step(cpu, pc, w, next_pc, 0, 0, 0);
}

int interp_block_step_word(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc) {
  return context_step(cpu, pc, word, next_pc, 0, 0, 0);
}

}  // extern "C"

namespace {

template <bool kHooks>
int context_impl(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc, int in_slot, uint32_t branch_next,
                 int taken, bool timing) {
  if (kHooks && timing) {
    g_interp_boundary_in_progress = 1;
    s_checkpoint = PsxInterpCheckpoint{1, pc, static_cast<uint8_t>(in_slot ? 1 : 0), branch_next,
                                       static_cast<uint8_t>(taken ? 1 : 0)};
    psx_cpu_step_boundary_fn(cpu, pc);
    g_interp_boundary_in_progress = 0;
    s_checkpoint = PsxInterpCheckpoint{};
    int decided = -1;
    if ((word >> 26) != 0x12 && precise_irq_deliverable()) {
      const uint32_t site = in_slot ? pc - 4 : pc;
      if (offer_site_ok(site)) {
        const uint64_t before = g_irq_deliver_count;
        if (in_slot) psx_check_interrupts_delay_slot(cpu, pc, branch_next, taken ? 1 : 0, word);
        else offer_interrupt(cpu, pc);
        decided = g_irq_deliver_count != before ? 1 : 0;
      }
    }
    sd_watch_note(in_slot ? "exec_ctx_slot" : "exec_ctx", cpu, pc, decided);
    if (decided == 1) {
      ++g_slice_irq_taken;
      return 1;
    }
  }
  age_pending_load(cpu);
  // Mod instruction hooks see the word as fetched; immediate patches change
  // what executes.
  const uint32_t fetched = word;
  if (kHooks && g_psx_mod_instruction_hooks) psx_svc_mod_instruction(cpu, pc, word);
  if (kHooks && g_psx_mod_immediate_live) word = psx_mod_immediate_patch(pc, word);
  const uint32_t rt = f_rt(word);
  const bool delayed = rt != 0 && is_delayed_load(cpu, word);
  const uint32_t old = cpu->gpr[rt];
  if (!delayed) cancel_pending_load(cpu, word);
  const int result = inner_impl<kHooks>(cpu, pc, word, next_pc, fetched);
  if (!delayed || result) return result;
  // The loaded value goes into the delay slot; the register keeps its old
  // value for the next instruction.
  const uint32_t loaded = cpu->gpr[rt];
  cpu->gpr[rt] = old;
  if (cpu->load_delay_reg && cpu->load_delay_reg != rt) {
    cpu->gpr[cpu->load_delay_reg & 31] = cpu->load_delay_value;
    cpu->gpr[0] = 0;
  }
  cpu->load_delay_reg = rt;
  cpu->load_delay_value = loaded;
  cpu->load_delay_age = 0;
  return 0;
}

}  // namespace

extern "C" {

int exec_delay_slot(CPUState *cpu, uint32_t slot_pc, uint32_t branch_next, int taken) {
  const uint32_t w = s_timing && g_psx_icache_active != 0 ? interp_fetch_held(slot_pc) : interp_fetch_word(slot_pc);
  if (s_timing) {
    int decided = -1;
    if (precise_irq_deliverable() && psx_irq_opcode_eligible(slot_pc) && offer_site_ok(slot_pc) &&
        offer_site_ok(slot_pc - 4))
      decided = psx_check_interrupts_delay_slot(cpu, slot_pc, branch_next, taken ? 1 : 0, w) ? 1 : 0;
    // A declined offer is offered again (and watched) by the slot's own
    // context step below.
    if (decided == 1) {
      sd_watch_note("exec_ctx_slot", cpu, slot_pc, 1);
      ++g_slice_irq_taken;
      return 1;
    }
  }
  if (is_control_transfer(w)) [[unlikely]] {
    const PsxCop0Slot saved = cop0_slot;
    cop0_slot = PsxCop0Slot{slot_pc, 1};
    chained_transfer(cpu, slot_pc, w, branch_next);
    cop0_slot = saved;
    ++g_dirty_ram_insns_run;
    return 1;  // the PC field is set: the first branch leaves it alone
  }
  const uint64_t before = g_slice_irq_taken;
  const PsxCop0Slot saved = cop0_slot;
  const bool saved_exception = s_slot_exception;
  cop0_slot = PsxCop0Slot{slot_pc, 1};
  s_slot_exception = false;
  uint32_t next = 0;
  context_step(cpu, slot_pc, w, &next, 1, branch_next, taken);
  const bool raised = s_slot_exception;
  cop0_slot = saved;
  s_slot_exception = saved_exception;
  ++g_dirty_ram_insns_run;
  return (g_slice_irq_taken != before || raised) ? 1 : 0;
}

int exec_one_fetched_inner(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t *next_pc, uint32_t fetched_word) {
  return inner_impl<true>(cpu, pc, w, next_pc, fetched_word);
}

}  // extern "C"

namespace {

// Carries the precision shadows through one executed instruction; a and b
// are the rs and rt values before it ran, cop2_value the word LWC2 loaded or
// SWC2 stored.
__attribute__((noinline)) void pgxp_note_step(CPUState *cpu, uint32_t w, uint32_t addr, uint32_t a, uint32_t b,
                                              uint32_t cop2_value) {
  const uint32_t *r = cpu->gpr;
  const uint32_t op = w >> 26, rt = f_rt(w), rd = f_rd(w);
  // clang-format off
  switch (op) {
    case 0x00:
      switch (w & 63) {
        case 0x00: case 0x02: case 0x03: psx_pgxp_alu(cpu, w, r[rd], b, f_sa(w)); break;
        case 0x04: case 0x06: case 0x07: psx_pgxp_alu(cpu, w, r[rd], b, a); break;
        case 0x10: psx_pgxp_alu(cpu, w, r[rd], cpu->hi, 0); break;
        case 0x12: psx_pgxp_alu(cpu, w, r[rd], cpu->lo, 0); break;
        case 0x11: case 0x13: psx_pgxp_alu(cpu, w, a, a, 0); break;
        case 0x18: case 0x19: case 0x1A: case 0x1B: psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, a, b); break;
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A:
        case 0x2B:
          psx_pgxp_alu(cpu, w, r[rd], a, b);
          break;
        default: break;
      }
      break;
    case 0x08: case 0x09: case 0x0A: case 0x0B: psx_pgxp_alu(cpu, w, r[rt], a, f_imm(w)); break;
    case 0x0C: case 0x0D: case 0x0E: psx_pgxp_alu(cpu, w, r[rt], a, w & 0xFFFF); break;
    case 0x0F: psx_pgxp_alu(cpu, w, r[rt], 0, w << 16); break;
    case 0x12: {
      const uint32_t kind = f_rs(w);
      if (kind == 0 || kind == 2)
        psx_pgxp_cop2(cpu, w, rt ? r[rt] : 0, 0);
      else if (kind == 4 || kind == 6)
        psx_pgxp_cop2(cpu, w, b, 0);
      break;
    }
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
      psx_pgxp_load(cpu, w, addr, r[rt]);
      break;
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: psx_pgxp_store(cpu, w, addr, b); break;
    case 0x32: case 0x3A: psx_pgxp_cop2(cpu, w, cop2_value, addr); break;
    default: break;
  }
  // clang-format on
}

template <bool kHooks>
int inner_impl(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t *next_pc, uint32_t fetched) {
  mark_executed(pc);
  *next_pc = pc + 4;
  uint32_t *r = cpu->gpr;
  const uint32_t op = w >> 26, rs = f_rs(w), rt = f_rt(w);
  const uint32_t cop0_value = (op == 0x10 && (rs == 0 || rs == 2)) ? cpu->cop0[f_rd(w)] : 0;
  const bool timed = kHooks && s_timing;
  if (kHooks && !timed && g_psx_cpu_step_boundary_callback) psx_cpu_step_boundary_fn(cpu, pc);
  if (kHooks && g_input_instruction_histogram_active) input_instruction_histogram_sample(pc);
  icache_step(cpu, pc);
  if (op < 0x20 || op > 0x26) {
    if (timed && op == 0x12 && (rs == 0 || rs == 2) && ((cpu->cop0[12] >> 30) & 1)) cyc_step(cpu, 0, rt);
    else cyc_step_word(cpu, w);
  }

  const uint32_t imm = f_imm(w);
  const bool track = kHooks && g_pgxp_active != 0;
  const uint32_t a_before = r[rs], b_before = r[rt];
  uint32_t cop2_value = 0;
  uint32_t addr = r[rs] + imm;
  if (kHooks && op >= 0x20 && g_psx_mod_instruction_hooks && is_memory_access(op))
    addr = psx_svc_mod_memory_address(cpu, pc, fetched, addr);
  int result = 0;
  const bool ws = kHooks && g_ws_interp_hooks && ws_site_filter_hit(pc, w);
  // clang-format off
  switch (op) {
    case 0x00: result = exec_special(cpu, pc, w, next_pc); break;
    case 0x01: {
      const uint32_t kind = rt;
      if (kind != 0 && kind != 1 && kind != 16 && kind != 17) return refuse(pc, w, "REGIMM rt");
      const bool ge = kind & 1;
      bool taken = ge ? static_cast<int32_t>(r[rs]) >= 0 : static_cast<int32_t>(r[rs]) < 0;
      if (ws) [[unlikely]]
        taken = g_ws_site_hooks.branch(cpu, pc, w, taken ? 1 : 0) != 0;
      if (kind & 16) r[31] = pc + 8;
      r[0] = 0;
      return branch(cpu, pc, taken, pc + 4 + (imm << 2));
    }
    case 0x02: return branch(cpu, pc, true, ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2));
    case 0x03: {
      const uint32_t target = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2);
      r[31] = pc + 8;
      if (exec_delay_slot(cpu, pc + 4, target, 1)) return 1;
      return interp_call(cpu, pc, target, 31, 1, next_pc);
    }
    case 0x04: case 0x05: case 0x06: case 0x07: return compare_branch(cpu, pc, w, ws);
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
      exec_alu_immediate(r, w);
      break;
    case 0x10: result = exec_cop0(cpu, pc, w, cop0_value); break;
    case 0x12: result = exec_cop2(cpu, pc, w); break;
    case 0x20: r[rt] = static_cast<uint32_t>(static_cast<int8_t>(psx_cyc_load_byte(cpu, addr, rt, bit(rs)))); break;
    case 0x24: r[rt] = psx_cyc_load_byte(cpu, addr, rt, bit(rs)) & 0xFF; break;
    case 0x21: case 0x25: {
      if (addr & 1) {
        interp_exception(cpu, 4, addr, pc);
        return 1;
      }
      const uint32_t v = psx_cyc_load_half(cpu, addr, rt, bit(rs)) & 0xFFFF;
      r[rt] = op == 0x21 ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v;
      if (ws) [[unlikely]]
        r[rt] = g_ws_site_hooks.load(pc, w, r[rt]);
      break;
    }
    case 0x23:
      if (addr & 3) {
        interp_exception(cpu, 4, addr, pc);
        return 1;
      }
      r[rt] = psx_cyc_load_word(cpu, addr, rt, bit(rs));
      if (ws) [[unlikely]]
        r[rt] = g_ws_site_hooks.load(pc, w, r[rt]);
      break;
    case 0x22: case 0x26: {
      const uint32_t mem = psx_cyc_load_word(cpu, addr & ~3u, rt, bit(rs));
      const uint32_t cur = (rt && rt == cpu->load_delay_reg) ? cpu->load_delay_value : r[rt];
      const uint32_t sh = (addr & 3) * 8;
      if (op == 0x22)
        r[rt] = (cur & (0x00FFFFFFu >> sh)) | (mem << (24 - sh));
      else
        r[rt] = (cur & ~(0xFFFFFFFFu >> sh)) | (mem >> sh);
      break;
    }
    case 0x28: result = store(cpu, pc, addr, r[rt], 1); break;
    case 0x29: result = store(cpu, pc, addr, ws ? g_ws_site_hooks.store_half(pc, r[rt]) : r[rt], 2); break;
    case 0x2B: result = store(cpu, pc, addr, r[rt], 4); break;
    case 0x2A: case 0x2E: {
      g_debug_last_store_pc = pc;
      const uint32_t aligned = addr & ~3u;
      const uint32_t sh = (addr & 3) * 8;
      const uint32_t v = r[rt];
      const uint32_t bus = op == 0x2A ? v >> (24 - sh) : v << sh;
      // A device register is not read back: it takes the bus word whole.
      if (psx_in_io_window(aligned)) [[unlikely]] {
        cpu->write_word(aligned, bus);
        break;
      }
      const uint32_t mem = cpu->read_word(aligned);
      const uint32_t keep = op == 0x2A ? ~(0xFFFFFFFFu >> (24 - sh)) : ~(0xFFFFFFFFu << sh);
      cpu->write_word(aligned, (mem & keep) | bus);
      break;
    }
    case 0x32:
      psx_gte_stall(cpu);
      cop2_value = psx_cyc_lwc2_read(cpu, addr);
      gte_write_data(cpu, rt, cop2_value);
      break;
    case 0x3A:
      psx_gte_stall(cpu);
      g_debug_last_store_pc = pc;
      cop2_value = gte_read_data(cpu, rt);
      cpu->write_word(addr, cop2_value);
      break;
    default: return refuse(pc, w, "primary opcode");
  }
  // clang-format on
  if (ws && result == 0 && (op == 0 || (op >= 0x08 && op <= 0x0F))) [[unlikely]]
    g_ws_site_hooks.alu(cpu, pc, w, a_before, b_before);
  if (track && result == 0) [[unlikely]]
    pgxp_note_step(cpu, w, addr, a_before, b_before, cop2_value);
  r[0] = 0;
  return result;
}

int short_step(CPUState *cpu, uint32_t pc, uint32_t w, uint32_t *next_pc) {
  if (cpu->load_delay_reg) {
    age_pending_load(cpu);
    cancel_pending_load(cpu, w);
  }
  mark_executed(pc);
  *next_pc = pc + 4;
  icache_step(cpu, pc);
  cyc_step_word(cpu, w);
  if ((w >> 26) - 0x04 < 4) return compare_branch(cpu, pc, w);  // r0 is never written on this path
  if ((w >> 26) == 0) exec_special(cpu, pc, w, next_pc);        // a plain funct: never a transfer or a trap
  else exec_alu_immediate(cpu->gpr, w);
  cpu->gpr[0] = 0;
  return 0;
}

}  // namespace

extern "C" {

void interp_reset_for_tests(void) {
  g_unsupported_seen = 0;
  g_unsupported_pc = 0;
  g_unsupported_insn = 0;
  g_unsupported_reason = nullptr;
  g_dirty_ram_aborts = 0;
  g_dirty_ram_insns_run = 0;
  g_slice_irq_taken = 0;
  g_interp_irq_offers_taken = 0;
  g_interp_irq_offers_declined = 0;
  g_interp_irq_first_declined_pc = 0;
  cop0_slot = PsxCop0Slot{0, 0};
  s_slot_exception = false;
}

}  // extern "C"
