// MDEC comparison decoder (see mdec_source.h). A command is fetched from the
// input FIFO, its parameter words are taken one at a time, coefficients are
// collected into one block at a time and every completed block costs the
// model's cycles per block out of a budget of at most 128 cycles. Decoded
// blocks wait in a 48-word buffer and move into the output FIFO as it has
// room.
#include "devices/mdec_source.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "core/trace_hooks.h"
#include "devices/devices_util.h"
#include "devices/mdec.h"
#include "devices/mdec_decode.h"
#include "gpu/pst_cursor.h"

namespace mdec_source {
namespace {

constexpr uint32_t kFifoWords = 32;
constexpr uint32_t kBlockWords = 48;
constexpr int32_t kBudgetCap = 128;
constexpr uint32_t kLongestRun = 1000000;
constexpr uint16_t kNoParams = 0xFFFF;

enum Phase : uint32_t { kFetch = 0, kStart = 1, kParams = 2, kDecoded = 3, kDrain = 4 };

struct State {
  uint32_t in_fifo[kFifoWords];
  uint32_t out_fifo[kFifoWords];
  uint32_t block_out[kBlockWords];
  uint32_t in_read, in_count;
  uint32_t out_read, out_count;
  uint32_t command;
  uint32_t control;
  uint32_t phase;
  uint32_t in_command;
  uint32_t coef_index;
  uint32_t coef_count;
  uint32_t block_index;
  uint32_t out_pending;
  uint32_t out_index;
  uint32_t quant_index;
  uint32_t scale_index;
  int32_t budget;
  uint16_t remaining;
  int16_t coef[64];
  uint8_t group, countdown, group_size;
  uint32_t error;
  int16_t cr[64], cb[64];
};

bool s_on = false;
uint32_t s_cycles_per_block = 512;
Tables s_tables{};
State st{};

[[noreturn]] void refuse() {
  psx_refuse_exit(2, "[mdec-source] unqualified operation or decode\n");
  std::abort();
}

void check_error() {
  if (st.error) refuse();
}

uint32_t depth() { return (st.command >> 27) & 3u; }
bool colour() { return depth() >= 2; }

void push_in(uint32_t word) {
  st.in_fifo[(st.in_read + st.in_count) % kFifoWords] = word;
  ++st.in_count;
}

uint32_t pop_in() {
  const uint32_t word = st.in_fifo[st.in_read];
  st.in_read = (st.in_read + 1) % kFifoWords;
  --st.in_count;
  return word;
}

void push_out(uint32_t word) {
  st.out_fifo[(st.out_read + st.out_count) % kFifoWords] = word;
  ++st.out_count;
}

uint32_t pop_out() {
  if (st.out_count == 0) return 0;
  const uint32_t word = st.out_fifo[st.out_read];
  st.out_read = (st.out_read + 1) % kFifoWords;
  --st.out_count;
  return word;
}

void bytes_to_block_out(const uint8_t* bytes, uint32_t count) {
  for (uint32_t w = 0; w * 4 < count; ++w)
    st.block_out[w] = uint32_t(bytes[4 * w]) | uint32_t(bytes[4 * w + 1]) << 8 | uint32_t(bytes[4 * w + 2]) << 16 |
                      uint32_t(bytes[4 * w + 3]) << 24;
  st.out_pending = count / 4;
}

// One luma block (quarter q of its macroblock) packed with the chroma of that
// quarter, in row-major order of the block: the standard packers run on a
// macroblock holding only this block and the rows of its quarter are kept.
void pack_luma_block(const int16_t samples[64], int q) {
  alignas(16) int16_t blocks[6][64] = {};
  std::memcpy(blocks[0], st.cr, sizeof st.cr);
  std::memcpy(blocks[1], st.cb, sizeof st.cb);
  std::memcpy(blocks[2 + q], samples, 64 * sizeof(int16_t));
  const bool signed_output = (st.command >> 26) & 1u;
  const int top = (q >> 1) * 8, left = (q & 1) * 8;
  uint8_t out[48 * 4];
  if (depth() == 2) {
    uint8_t mb[768];
    mdec_pack_macroblock24(blocks, signed_output, mb);
    for (int r = 0; r < 8; ++r) std::memcpy(out + r * 24, mb + (top + r) * 48 + left * 3, 24);
    bytes_to_block_out(out, 192);
  } else {
    uint8_t mb[512];
    mdec_pack_macroblock15(blocks, signed_output, (st.command >> 25) & 1u, mb);
    for (int r = 0; r < 8; ++r) std::memcpy(out + r * 16, mb + (top + r) * 32 + left * 2, 16);
    bytes_to_block_out(out, 128);
  }
}

// Decodes the collected block with the standard arithmetic.
void decode_collected_block() {
  const bool is_colour = colour();
  const uint8_t* table = (is_colour && st.block_index < 2) ? s_tables.chroma : s_tables.luma;
  alignas(16) int16_t coef[64];
  alignas(16) int16_t scale[64];
  alignas(16) int16_t samples[64];
  for (int i = 0; i < 64; ++i) scale[(i % 8) * 8 + i / 8] = int16_t(s_tables.scale[i] >> 3);
  uint16_t halfwords[64];
  std::memcpy(halfwords, st.coef, sizeof halfwords);
  uint32_t pos = 0;
  mdec_decode_rle_block(coef, table, halfwords, &pos, st.coef_count, nullptr);
  mdec_idct(coef, scale, samples);
  const bool signed_output = (st.command >> 26) & 1u;
  if (is_colour) {
    if (st.block_index == 0) {
      std::memcpy(st.cr, samples, sizeof st.cr);
    } else if (st.block_index == 1) {
      std::memcpy(st.cb, samples, sizeof st.cb);
    } else {
      if (st.block_index == 2) {
        ++g_mdec_decode_count;
        mdec_last_color_decode_cycle = psx_get_cycle_count();
      }
      pack_luma_block(samples, int(st.block_index) - 2);
    }
    st.block_index = (st.block_index + 1) % 6;
  } else {
    uint8_t out[64];
    if (depth() == 1) {
      mdec_pack_block8(samples, signed_output, out);
      bytes_to_block_out(out, 64);
    } else {
      mdec_pack_block4(samples, signed_output, out);
      bytes_to_block_out(out, 32);
    }
    st.block_index = 2;
  }
  if (st.out_pending > kBlockWords) st.error = 1;
}

// Collects one halfword; true when it completed a block.
bool collect(uint16_t h) {
  if (st.coef_count == 0) {
    if (h == kMdecEndOfBlock) return false;
    st.coef[st.coef_count++] = int16_t(h);
    st.coef_index = 1;
    return false;
  }
  bool complete = h == kMdecEndOfBlock;
  if (!complete) {
    if (st.coef_count >= 64) {
      st.error = 1;
      return false;
    }
    st.coef[st.coef_count++] = int16_t(h);
    st.coef_index += (h >> 10) + 1u;
    complete = st.coef_index >= 64;
  }
  if (!complete) return false;
  decode_collected_block();
  st.coef_index = 0;
  st.coef_count = 0;
  return true;
}

void start_latched_command() {
  const uint32_t c = st.command;
  switch (c >> 29) {
    case 1: {
      st.out_read = st.out_count = 0;
      st.coef_index = st.coef_count = 0;
      st.out_pending = st.out_index = 0;
      st.block_index = colour() ? 0 : 2;
      st.group_size = depth() == 2 ? 6 : depth() == 3 ? 4 : 0;
      st.countdown = st.group_size;
      st.group = 0;
      st.remaining = uint16_t((c & 0xFFFFu) - 1u);
      st.phase = kParams;
      break;
    }
    case 2:
      st.quant_index = 0;
      st.remaining = (c & 1u) ? 31 : 15;
      st.phase = kParams;
      break;
    case 3:
      st.scale_index = 0;
      st.remaining = 31;
      st.phase = kParams;
      break;
    default:
      st.remaining = uint16_t(c & 0xFFFFu);
      st.phase = kFetch;
      break;
  }
}

void take_param(uint32_t word) {
  st.remaining = uint16_t(st.remaining - 1u);
  switch (st.command >> 29) {
    case 2:
      for (int i = 0; i < 4; ++i) {
        const uint32_t at = (st.quant_index + i) % 128;
        (at < 64 ? s_tables.luma[at] : s_tables.chroma[at - 64]) = uint8_t(word >> (8 * i));
      }
      st.quant_index = (st.quant_index + 4) % 128;
      if (st.remaining == kNoParams) st.phase = kFetch;
      break;
    case 3:
      s_tables.scale[st.scale_index % 64] = int16_t(word);
      s_tables.scale[(st.scale_index + 1) % 64] = int16_t(word >> 16);
      st.scale_index = (st.scale_index + 2) % 64;
      if (st.remaining == kNoParams) st.phase = kFetch;
      break;
    default: {
      int blocks = collect(uint16_t(word)) ? 1 : 0;
      if (!st.error) blocks += collect(uint16_t(word >> 16)) ? 1 : 0;
      st.budget -= int32_t(s_cycles_per_block) * blocks;
      st.phase = kDecoded;
      break;
    }
  }
}

void run(uint32_t cycles) {
  if (st.error) return;
  if (cycles > kLongestRun) {
    st.error = 1;
    return;
  }
  const int64_t grown = int64_t(st.budget) + cycles;
  st.budget = int32_t(grown < kBudgetCap ? grown : kBudgetCap);
  for (;;) {
    switch (st.phase) {
      case kFetch:
        st.in_command = 0;
        if (st.in_count == 0) return;
        st.command = pop_in();
        st.in_command = 1;
        st.budget -= 1;
        st.phase = kStart;
        break;
      case kStart:
        if (st.budget <= 0) return;
        start_latched_command();
        break;
      case kParams:
        if (st.in_count == 0) return;
        take_param(pop_in());
        break;
      case kDecoded:
        if (st.budget <= 0) return;
        st.out_index = 0;
        st.phase = kDrain;
        break;
      default:
        while (st.out_pending && st.out_count < kFifoWords) {
          push_out(st.block_out[st.out_index++]);
          --st.out_pending;
        }
        if (st.out_pending) return;
        st.phase = st.remaining == kNoParams ? kFetch : kParams;
        break;
    }
    if (st.error) return;
  }
}

void run_checked(uint32_t cycles) {
  run(cycles);
  check_error();
}

bool accept_word(uint32_t word) {
  if (st.in_count >= kFifoWords) return false;
  push_in(word);
  return true;
}

}  // namespace

uint32_t cycles_per_block_of(const char* model) {
  if (!model) return 0;
  if (std::strcmp(model, "octoshock-2.3") == 0) return 474;
  static const char* const kOthers[] = {"nymashock-1.29.0", "nymashock-1.32.1", "octoshock-2.4.2", "octoshock-2.6.2"};
  for (const char* name : kOthers)
    if (std::strcmp(model, name) == 0) return 512;
  return 0;
}

void enable(uint32_t cycles_per_block, const Tables& tables) {
  s_on = true;
  s_cycles_per_block = cycles_per_block;
  s_tables = tables;
  std::memset(s_tables.luma, 0, 64);
  std::memset(s_tables.chroma, 0, 64);
  std::memset(s_tables.scale, 0, 64 * sizeof(int16_t));
  st = State{};
}

void disable() {
  s_on = false;
  st = State{};
}

bool enabled() { return s_on; }

uint32_t read_status() {
  uint32_t v = st.remaining;
  v |= ((st.command >> 25) & 0xFu) << 23;
  if (st.out_count == kFifoWords && (st.control & (1u << 29))) v |= 1u << 27;
  if (dma_write_ready()) v |= 1u << 28;
  if (st.in_command) v |= 1u << 29;
  if (st.in_count == kFifoWords) v |= 1u << 30;
  if (st.out_count == 0) v |= 1u << 31;
  return v;
}

uint32_t read_data() { return pop_out(); }

void write_control(uint32_t value) {
  st.control = value & 0x7FFFFFFFu;
  if (!(value & 0x80000000u)) return;
  st.in_read = st.in_count = 0;
  st.out_read = st.out_count = 0;
  st.remaining = 0;
  st.budget = 0;
  st.quant_index = st.scale_index = 0;
  st.error = 0;
  st.command = 0;
  st.phase = kFetch;
  st.coef_index = st.coef_count = 0;
  st.block_index = 0;
  st.out_pending = 0;
}

void write_data(uint32_t word) {
  accept_word(word);
  if (!st.in_command && st.budget <= 0) st.budget = 1;
  run_checked(0);
}

void dma_write_word(uint32_t word) {
  accept_word(word);
  run_checked(0);
}

uint32_t dma_write_words(const uint32_t* words, uint32_t count) {
  uint32_t taken = 0;
  while (words && taken < count && accept_word(words[taken])) {
    ++taken;
    run_checked(0);
  }
  return taken;
}

int dma_write_ready() {
  return st.remaining != kNoParams && st.in_count == 0 && st.in_command && (st.control & (1u << 30)) ? 1 : 0;
}

int dma_read_ready() { return st.out_count == kFifoWords && (st.control & (1u << 29)) ? 1 : 0; }

uint32_t dma_read(int32_t* offset) {
  int32_t placed = 0;
  uint32_t word = 0;
  if (st.out_count) {
    word = pop_out();
    // The word belongs to the group counted so far: a row of its block.
    const int32_t row = int32_t(st.group & 7u);
    placed = ((st.group & 8u) ? row - 7 : row) * int32_t(st.group_size);
    if (st.countdown) {
      if (st.countdown == 1) {
        st.countdown = st.group_size;
        ++st.group;
      } else {
        --st.countdown;
      }
    }
  }
  if (offset) *offset = placed;
  run_checked(0);
  return word;
}

void advance(uint32_t cycles) { run_checked(cycles); }

uint32_t error_flag() { return st.error; }
int32_t budget() { return st.budget; }

// --- Snapshot tail ---

namespace {

// The tail's fields in order, written from and read into one State.
template <class IO>
void mdec_visit_tail(IO& io, State& n) {
  io.mark("SMF1", 4);
  io.mark_u32(s_cycles_per_block);
  for (uint32_t& w : n.in_fifo) io.u32(w);
  for (uint32_t& w : n.out_fifo) io.u32(w);
  for (uint32_t& w : n.block_out) io.u32(w);
  for (uint32_t* v :
       {&n.in_read, &n.in_count, &n.out_read, &n.out_count, &n.command, &n.control, &n.phase, &n.in_command,
        &n.coef_index, &n.coef_count, &n.block_index, &n.out_pending, &n.out_index, &n.quant_index, &n.scale_index})
    io.u32(*v);
  io.i32(n.budget);
  io.u16(n.remaining);
  for (int16_t& v : n.coef) io.i16(v);
  io.u8(n.group);
  io.u8(n.countdown);
  io.u8(n.group_size);
  io.u32(n.error);
  for (int16_t& v : n.cr) io.i16(v);
  for (int16_t& v : n.cb) io.i16(v);
}

// The tail read into `out` and checked; false leaves `out` partly filled.
bool mdec_read_tail(const uint8_t* t, State* out) {
  if (!t) return false;
  PstReadVisitor io{pst_read_cursor(t, kTailBytes)};
  State& n = *out;
  mdec_visit_tail(io, n);
  if (!io.ok) return false;
  if (n.in_read >= kFifoWords || n.in_count > kFifoWords) return false;
  if (n.out_read >= kFifoWords || n.out_count > kFifoWords) return false;
  if (n.phase > kDrain || n.in_command >= 2) return false;
  if (n.coef_index > 64 || n.coef_count > 64 || n.block_index >= 6) return false;
  if (n.out_pending > kBlockWords || n.out_index > kBlockWords) return false;
  // the words still pending lie inside the block buffer
  if (n.out_pending + n.out_index > kBlockWords) return false;
  if (n.quant_index >= 128 || n.scale_index >= 64) return false;
  if (n.budget < -int32_t(s_cycles_per_block) || n.budget > kBudgetCap) return false;
  return n.error == 0;
}

}  // namespace

void write_tail(PstCursor* c) {
  PstWriteVisitor io{*c};
  State n = st;
  mdec_visit_tail(io, n);
  *c = io.c;
}

bool check_tail(const uint8_t* t) {
  State n{};
  return mdec_read_tail(t, &n);
}

void load_tail(const uint8_t* t) {
  State n{};
  if (!mdec_read_tail(t, &n)) return;
  n.error = 0;
  st = n;
}

}  // namespace mdec_source
