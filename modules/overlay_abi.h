/* Compiled-module binary interface, shared by the runtime (C++) and the
 * generated module source (C): the identity constants, the callbacks table
 * the runtime hands to every module and the precision hooks hanging off it.
 * The register file itself is CPUState in core/cpu_state.h. */
#ifndef KELVANTOR_OVERLAY_ABI_H
#define KELVANTOR_OVERLAY_ABI_H

#include "core/cpu_state.h"
#include "modules/overlay_codegen_hash.h"

#ifdef __cplusplus
extern "C" {
#define KV_ABI_ASSERT(cond) static_assert(cond, #cond)
#else
typedef struct CPUState CPUState;
#define KV_ABI_ASSERT(cond) _Static_assert(cond, #cond)
#endif

/* Identity constants; a module's overlay_abi must answer the tag. */
#define PSX_OVERLAY_ABI_TAG 37u
#define PSX_OVERLAY_ARCH_ABI "linux-x64"
#define PSX_BIOS_MODULE_ABI 2u

/* Every offset of CPUState is part of the module interface. */
KV_ABI_ASSERT(offsetof(struct CPUState, gpr) == 0);
KV_ABI_ASSERT(offsetof(struct CPUState, pc) == 128);
KV_ABI_ASSERT(offsetof(struct CPUState, hi) == 132);
KV_ABI_ASSERT(offsetof(struct CPUState, lo) == 136);
KV_ABI_ASSERT(offsetof(struct CPUState, cop0) == 140);
KV_ABI_ASSERT(offsetof(struct CPUState, cp2_data) == 268);
KV_ABI_ASSERT(offsetof(struct CPUState, cp2_ctrl) == 396);
KV_ABI_ASSERT(offsetof(struct CPUState, pad0) == 524);
KV_ABI_ASSERT(offsetof(struct CPUState, read_word) == 528);
KV_ABI_ASSERT(offsetof(struct CPUState, write_word) == 536);
KV_ABI_ASSERT(offsetof(struct CPUState, read_half) == 544);
KV_ABI_ASSERT(offsetof(struct CPUState, write_half) == 552);
KV_ABI_ASSERT(offsetof(struct CPUState, read_byte) == 560);
KV_ABI_ASSERT(offsetof(struct CPUState, write_byte) == 568);
KV_ABI_ASSERT(offsetof(struct CPUState, muldiv_ready_cycle) == 576);
KV_ABI_ASSERT(offsetof(struct CPUState, gte_ready_cycle) == 584);
KV_ABI_ASSERT(offsetof(struct CPUState, load_shadow) == 592);
KV_ABI_ASSERT(offsetof(struct CPUState, shadow_reg) == 625);
KV_ABI_ASSERT(offsetof(struct CPUState, last_load_reg) == 626);
KV_ABI_ASSERT(offsetof(struct CPUState, pending_load_reg) == 627);
KV_ABI_ASSERT(offsetof(struct CPUState, pending_load_delay) == 628);
KV_ABI_ASSERT(offsetof(struct CPUState, load_delay_reg) == 632);
KV_ABI_ASSERT(offsetof(struct CPUState, load_delay_value) == 636);
KV_ABI_ASSERT(offsetof(struct CPUState, load_delay_age) == 640);
KV_ABI_ASSERT(offsetof(struct CPUState, pad1) == 644);
KV_ABI_ASSERT(sizeof(struct CPUState) == 648);

/* Precision hooks: five entries in this order. */
typedef struct PSXPgxpHooks {
  void *load;
  void *store;
  void *alu;
  void *muldiv;
  void *cop2;
} PSXPgxpHooks;

/* The table of runtime entry points, one pointer per slot. Slots whose
 * entry compiled code calls carry its type; the others are opaque. */
typedef struct PSXOverlayCallbacks {
  void (*dispatch_call)(CPUState *cpu, uint32_t target, uint32_t return_address); /* 0 */
  void (*ci)(CPUState *cpu);                                                      /* 1 */
  void (*ci_at)(CPUState *cpu, uint32_t resume_pc);                               /* 2 */
  void (*cpu_charge)(uint32_t cycles);                                            /* 3 */
  void (*gte_execute)(CPUState *cpu, uint32_t command);                           /* 4 */
  uint32_t (*syscall)(CPUState *cpu, uint32_t code);                              /* 5 */
  void *unknown_dispatch;                                                         /* 6 */
  void *reserved7;                                                                /* 7, always null */
  void *restore_state_escape;                                                     /* 8 */
  int32_t *call_bail;                                                             /* 9 */
  uint64_t *bail_first;                                                           /* 10 */
  uint64_t *bail_resolved;                                                        /* 11 */
  void *ws_backdrop_x;                                                            /* 12 */
  void *ws_x_margin;                                                              /* 13 */
  void *ws_sprite_tag;                                                            /* 14 */
  void *ws_backdrop_value;                                                        /* 15 */
  void (*native_bad_entry)(CPUState *cpu, uint32_t owner_entry, uint32_t entry_pc); /* 16 */
  uint32_t (*load_word)(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask); /* 17 */
  uint32_t (*load_half)(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask); /* 18 */
  uint32_t (*load_byte)(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask); /* 19 */
  uint32_t (*lwc2_read)(CPUState *cpu, uint32_t addr);                            /* 20 */
  void (*icache_fetch)(CPUState *cpu, uint32_t pc);                               /* 21 */
  void (*muldiv_set)(CPUState *cpu, uint32_t cycles);                             /* 22 */
  void (*muldiv_stall)(CPUState *cpu);                                            /* 23 */
  uint32_t (*mult_latency_s)(int32_t value);                                      /* 24 */
  uint32_t (*mult_latency_u)(uint32_t value);                                     /* 25 */
  void (*gte_stall)(CPUState *cpu);                                               /* 26 */
  void (*gte_read)(CPUState *cpu, uint32_t rt);                                   /* 27 */
  void *slice_block;                                                              /* 28 */
  uint32_t (*gte_read_data)(CPUState *cpu, uint32_t reg);                         /* 29 */
  uint32_t (*gte_read_ctrl)(CPUState *cpu, uint32_t reg);                         /* 30 */
  void (*gte_write_data)(CPUState *cpu, uint32_t reg, uint32_t value);            /* 31 */
  void (*gte_write_ctrl)(CPUState *cpu, uint32_t reg, uint32_t value);            /* 32 */
  int (*rfe_mark_escape)(void);                                                   /* 33 */
  void *ws_player_x_bound;                                                        /* 34 */
  void *gte_precision_store_word;                                                 /* 35 */
  void *ws_depth_bound;                                                           /* 36 */
  void *ws_plane_nx;                                                              /* 37 */
  void *ws_xclip_bound;                                                           /* 38 */
  void *ws_cull_keep_result;                                                      /* 39 */
  void *ws_aspect_cone_result;                                                    /* 40 */
  void *ws_angle_widen;                                                           /* 41 */
  void *game_text_native_ok;                                                      /* 42 */
  const PSXPgxpHooks *pgxp;                                                       /* 43 */
  void *ws_screen_x_bound;                                                        /* 44 */
  void *mod_function_entry;                                                       /* 45 */
  uint32_t *last_store_pc;                                                        /* 46 */
  void *ws_masked_reject;                                                         /* 47 */
  void *ws_nclip_branch;                                                          /* 48 */
  void *ws_cull_scale;                                                            /* 49 */
  void *gte_nclip_exact_sign;                                                     /* 50 */
  void *mod_instruction;                                                          /* 51 */
  void *mod_memory_address;                                                       /* 52 */
  void *mod_immediate_select;                                                     /* 53 */
  void *mod_try_function_replacement;                                             /* 54 */
  void *step_boundary_enabled;                                                    /* 55 */
  void *step_boundary_fn;                                                         /* 56 */
  void *game_break;                                                               /* 57 */
  void *latch_bltz;                                                               /* 58 */
} PSXOverlayCallbacks;

#define PSX_OVERLAY_CALLBACK_SLOTS 59
KV_ABI_ASSERT(sizeof(PSXOverlayCallbacks) == PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void *));
KV_ABI_ASSERT(offsetof(PSXOverlayCallbacks, icache_fetch) == 21 * sizeof(void *));
KV_ABI_ASSERT(offsetof(PSXOverlayCallbacks, pgxp) == 43 * sizeof(void *));
KV_ABI_ASSERT(offsetof(PSXOverlayCallbacks, last_store_pc) == 46 * sizeof(void *));
KV_ABI_ASSERT(offsetof(PSXOverlayCallbacks, latch_bltz) == 58 * sizeof(void *));

#ifndef KELVANTOR_GENERATED_MODULE
/* Set by a running compiled module: commits its pending cycles before a store
 * becomes visible. Null when no module has pending cycles. */
typedef void (*PsxOverlayFlushFn)(void);
extern PsxOverlayFlushFn g_overlay_flush_pending_cycles;

/* Identity answers of the runtime. */
uint32_t overlay_loader_abi_tag(void);
uint32_t overlay_loader_codegen_ver(void);
uint32_t overlay_loader_codegen_hash(void);
const char *overlay_loader_arch_abi(void);

/* Fills the one process-wide table and returns it. */
const PSXOverlayCallbacks *overlay_loader_callbacks(void);
#endif

#ifdef __cplusplus
}  /* extern "C" */
#endif

#undef KV_ABI_ASSERT

#endif
