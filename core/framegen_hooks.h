// The frame-generation bodies the bus and the GTE reach while render passes
// or projection capture run: the projection-command observer, the device-read
// fence and the store filter of a render pass. Frame generation fills the
// hooks at start-up (framegen_fill_machine_hooks); the empty entries answer
// as the bus does with no render pass open.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Called before each RTPS and RTPT with the CPU state, the command word and
// whether the command charges latency. May rewrite control words 0-7
// (rotation and translation) and then returns nonzero; otherwise returns 0
// and changes nothing.
typedef int (*PsxProjectionCommandFn)(CPUState* cpu, uint32_t command, int charge);

// Null while no observer is installed.
extern PsxProjectionCommandFn g_psx_projection_command;

// Where the store filter of a render pass puts what it lets through.
struct RenderPassStoreContext {
  uint8_t* ram;
  uint32_t ram_size;  // live RAM size (a power of two); addresses fold by it
  uint8_t* scratchpad;
  uint32_t scratchpad_size;  // 1024
  int isolated;              // the store went to the isolated cache
  void (*mmio_write)(uint32_t address, uint32_t value, int width);
};

// Drop reasons of the store filter.
enum : int {
  kRenderPassDropSpu = 0,
  kRenderPassDropCdrom = 1,
  kRenderPassDropTimers = 2,
  kRenderPassDropDma = 3,
  kRenderPassDropGpu = 4,
  kRenderPassDropOther = 5,
  kRenderPassDropReasons = 6,
};

struct PsxRenderPassHooks {
  // render_pass_mmio_read_allowed; empty: every read allowed (1).
  int (*mmio_read_allowed)(uint32_t address, int width);
  // render_pass_store_to; empty: nothing stored, dropped as "other".
  int (*store_to)(const RenderPassStoreContext* ctx, uint32_t address, uint32_t value, uint32_t size);
};

// Constant-initialized with the empty entries; never null.
extern PsxRenderPassHooks g_psx_render_pass_hooks;

}  // extern "C"
