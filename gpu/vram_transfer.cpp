// VRAM transfers between CPU and GPU: GP0(A0h) uploads streamed word by word
// into VRAM and committed to the renderer as one rectangle, GP0(C0h) reads
// delivered two pixels per GPUREAD word, and a debug history of both.
#include <cstring>

#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "gpu/gpu_display24.h"
#include "gpu/gpu_host_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gr_backend.h"
#include "gpu/vram_dirty.h"

using namespace gpu_core;

namespace gpu_core {

// Upload in progress.
uint16_t vram_write_x = 0, vram_write_y = 0, vram_write_w = 0, vram_write_h = 0;
uint16_t vram_write_col = 0, vram_write_row = 0;
int32_t vram_write_remaining = 0;

// Read in progress.
int32_t vram_read_on = 0;
uint16_t vram_read_x = 0, vram_read_y = 0, vram_read_w = 0, vram_read_h = 0;
uint16_t vram_read_col = 0, vram_read_row = 0;

}  // namespace gpu_core

namespace {

uint16_t vram_write_pixels[kVramWidth * kVramHeight];

// What both histories note about a transfer: its rectangle, where the guest
// was, the first four data words and how many words passed.
struct TransferStamp {
  uint16_t x, y, w, h;
  uint32_t function;
  uint32_t sp, s1;
  uint32_t frame;
  uint32_t words[4];
  uint32_t count;
};

struct UploadRecord {
  TransferStamp t;
  uint32_t ra, s2, a0, a1;
  uint32_t stack[10];
};

constexpr int kUploadRecords = 128;
constexpr int kReadRecords = 256;

UploadRecord a0_history[kUploadRecords];
int32_t a0_history_count = 0;
int32_t a0_capture_slot = -1;
TransferStamp c0_history_fwd[kReadRecords];
uint64_t c0_history_count_fwd = 0;
int32_t c0_capture_slot_fwd = -1;

// MIPS register numbers.
constexpr int kA0 = 4, kA1 = 5, kS1 = 17, kS2 = 18, kSp = 29, kRa = 31;

uint32_t reg(int n) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[n] : 0; }

// Rectangle of a transfer command: x, y from word 1, size from word 2 with 0
// meaning the whole VRAM width or height.
void transfer_rect(const uint32_t* words, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h) {
  *x = uint16_t(words[1] & 0x3FF);
  *y = uint16_t((words[1] >> 16) & 0x1FF);
  const uint32_t ww = words[2] & 0x3FF, hh = (words[2] >> 16) & 0x1FF;
  *w = uint16_t(ww ? ww : 1024);
  *h = uint16_t(hh ? hh : 512);
}

TransferStamp stamp_transfer(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  TransferStamp t{};
  t.x = x;
  t.y = y;
  t.w = w;
  t.h = h;
  t.function = g_debug_current_func_addr;
  t.sp = reg(kSp);
  t.s1 = reg(kS1);
  t.frame = uint32_t(s_frame_count);
  return t;
}

void capture_word(TransferStamp* t, uint32_t word) {
  if (t->count < 4) t->words[t->count] = word;
  ++t->count;
}

// Stores one uploaded pixel; returns false once the rectangle is complete.
bool upload_pixel(uint16_t value) {
  const int x = (vram_write_col + vram_write_x) & 1023;
  const int y = (vram_write_row + vram_write_y) & 511;
  if (!(check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
    vram[y * kVramWidth + x] = set_mask_bit ? uint16_t(value | 0x8000) : value;
    gpu_vram_dirty_mark_row(y);
  }
  if (++vram_write_col >= vram_write_w) {
    vram_write_col = 0;
    if (++vram_write_row >= vram_write_h) return false;
  }
  return true;
}

// Reads the pixel under the read cursor and advances it; returns the pixel.
uint16_t read_pixel() {
  const uint16_t p = gr_vram_read((vram_read_col + vram_read_x) & 1023, (vram_read_row + vram_read_y) & 511);
  if (!vram_read_on) return p;  // past the end: the cursor stays put
  if (++vram_read_col >= vram_read_w) {
    if (vram_read_row + 1 >= vram_read_h) {
      vram_read_on = 0;
    } else {
      ++vram_read_row;
      vram_read_col = 0;
    }
  }
  return p;
}

}  // namespace

namespace gpu_core {

void vram_transfer_reset() {
  vram_write_x = vram_write_y = vram_write_w = vram_write_h = 0;
  vram_write_col = vram_write_row = 0;
  vram_write_remaining = 0;
  vram_read_on = 0;
  vram_read_x = vram_read_y = vram_read_w = vram_read_h = 0;
  vram_read_col = vram_read_row = 0;
  a0_capture_slot = -1;
  c0_capture_slot_fwd = -1;
}

void vram_upload_abandon() {
  vram_write_remaining = 0;
  vram_write_col = vram_write_row = 0;
  a0_capture_slot = -1;
}

void gp0_begin_cpu_to_vram(const uint32_t* words) {
  transfer_rect(words, &vram_write_x, &vram_write_y, &vram_write_w, &vram_write_h);
  gr_vram_upload_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
  if (a0_history_count < kUploadRecords) {
    a0_capture_slot = a0_history_count++;
    UploadRecord& r = a0_history[a0_capture_slot];
    r = UploadRecord{};
    r.t = stamp_transfer(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    r.ra = reg(kRa);
    r.s2 = reg(kS2);
    r.a0 = reg(kA0);
    r.a1 = reg(kA1);
    for (int i = 0; i < 10; ++i) {
      const uint32_t addr = r.t.sp + 4u * uint32_t(i);
      uint32_t v = 0;
      if (debug_cpu_ptr && (addr & 0x1FFFFFFFu) < 0x00800000u && psx_peek_word(addr, &v)) r.stack[i] = v;
    }
  } else {
    a0_capture_slot = -1;
  }
  vram_write_col = vram_write_row = 0;
  vram_write_remaining = int32_t((uint32_t(vram_write_w) * vram_write_h + 1) / 2);
  gp0_state = 2;
}

void gp0_upload_word(uint32_t word) {
  if (a0_capture_slot >= 0) {
    capture_word(&a0_history[a0_capture_slot].t, word);
  }
  if (!upload_pixel(uint16_t(word)) || !upload_pixel(uint16_t(word >> 16))) {
    gp0_commit_cpu_to_vram();
    return;
  }
  if (--vram_write_remaining <= 0) gp0_commit_cpu_to_vram();
}

void gp0_begin_vram_to_cpu(const uint32_t* words) {
  transfer_rect(words, &vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h);
  const int slot = int(c0_history_count_fwd % kReadRecords);
  c0_history_fwd[slot] = stamp_transfer(vram_read_x, vram_read_y, vram_read_w, vram_read_h);
  ++c0_history_count_fwd;
  c0_capture_slot_fwd = slot;
  vram_read_col = vram_read_row = 0;
  vram_read_on = 1;
}

bool vram_read_active() { return vram_read_on != 0; }

uint32_t vram_read_next_word() {
  const uint16_t first = read_pixel();
  const uint16_t second = read_pixel();
  const uint32_t word = uint32_t(first) | uint32_t(second) << 16;
  if (c0_capture_slot_fwd >= 0) {
    capture_word(&c0_history_fwd[c0_capture_slot_fwd], word);
    if (!vram_read_on) c0_capture_slot_fwd = -1;
  }
  gpuread_data_last = int32_t(word);
  return word;
}

}  // namespace gpu_core

extern "C" {

void gp0_commit_cpu_to_vram(void) {
  const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
  for (int r = 0; r < h; ++r) {
    const uint16_t* row = vram + ((y + r) & 511) * kVramWidth;
    uint16_t* out = vram_write_pixels + size_t(r) * size_t(w);
    if (x + w <= kVramWidth) {
      std::memcpy(out, row + x, size_t(w) * sizeof(uint16_t));
    } else {
      for (int c = 0; c < w; ++c) out[c] = row[(x + c) & 1023];
    }
  }
  gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
  gpu_depth24_on_upload(x, y, w, h, display_depth & 1);
  gp0_state = 0;
  vram_write_remaining = 0;
  a0_capture_slot = -1;
  gpu_host_text_xlate_vram_upload(x, y, w, h);
}

int gpu_dma_vram_upload_words(void) { return vram_write_remaining; }

int gpu_get_a0_count(void) { return a0_history_count; }

int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* first, uint32_t* second, uint32_t* count) {
  if (i < 0 || i >= a0_history_count) return 0;
  const TransferStamp& r = a0_history[i].t;
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (w) *w = r.w;
  if (h) *h = r.h;
  if (first) *first = r.words[0];
  if (second) *second = r.words[1];
  if (count) *count = r.count;
  return 1;
}

int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack[10]) {
  if (i < 0 || i >= a0_history_count) return 0;
  const UploadRecord& r = a0_history[i];
  if (function) *function = r.t.function;
  if (sp) *sp = r.t.sp;
  if (ra) *ra = r.ra;
  if (s1) *s1 = r.t.s1;
  if (stack) std::memcpy(stack, r.stack, sizeof(r.stack));
  return 1;
}

int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
  if (i < 0 || i >= a0_history_count) return 0;
  const UploadRecord& r = a0_history[i];
  if (s2) *s2 = r.s2;
  if (a0) *a0 = r.a0;
  if (a1) *a1 = r.a1;
  if (frame) *frame = r.t.frame;
  return 1;
}

uint64_t gpu_get_c0_total(void) { return c0_history_count_fwd; }

int gpu_get_c0_count(void) {
  return c0_history_count_fwd < uint64_t(kReadRecords) ? int(c0_history_count_fwd) : kReadRecords;
}

}  // extern "C"

namespace {

// Read record i counted from the oldest one kept, or null.
const TransferStamp* read_record(int i) {
  if (i < 0 || i >= gpu_get_c0_count()) return nullptr;
  if (c0_history_count_fwd <= uint64_t(kReadRecords)) return &c0_history_fwd[i];
  return &c0_history_fwd[(c0_history_count_fwd + uint64_t(i)) % kReadRecords];
}

}  // namespace

extern "C" {

int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* function, uint32_t* sp, uint32_t* s1,
                       uint32_t* first, uint32_t* second, uint32_t* count) {
  const TransferStamp* r = read_record(i);
  if (!r) return 0;
  if (x) *x = r->x;
  if (y) *y = r->y;
  if (w) *w = r->w;
  if (h) *h = r->h;
  if (function) *function = r->function;
  if (sp) *sp = r->sp;
  if (s1) *s1 = r->s1;
  if (first) *first = r->words[0];
  if (second) *second = r->words[1];
  if (count) *count = r->count;
  return 1;
}

uint32_t gpu_get_c0_frame(int i) {
  const TransferStamp* r = read_record(i);
  return r ? r->frame : 0;
}

}  // extern "C"
