// MDEC movie decoder (see mdec.h): registers, command flow, input and output
// buffering, DMA word ports, activity queries and the snapshot section. The
// block arithmetic is in mdec_decode.cpp.
#include "devices/mdec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "core/trace_hooks.h"
#include "devices/devices_util.h"
#include "devices/mdec_decode.h"
#include "devices/mdec_source.h"
#include "gpu/pst_cursor.h"

uint32_t g_mdec_decode_count = 0;
uint64_t mdec_last_color_decode_cycle = static_cast<uint64_t>(-1000);

namespace {

constexpr uint64_t kNoColorDecode = static_cast<uint64_t>(-1000);
constexpr uint32_t kInitialInputCapacity = 256;    // halfwords
constexpr uint32_t kInitialOutputCapacity = 4096;  // bytes
constexpr uint32_t kInputFifoWords = 32;           // the console's data-in FIFO
constexpr uint64_t kActivityWindow = 338688;
constexpr uint64_t kActivitySlack = 169344;

enum Depth : uint8_t { kDepth4 = 0, kDepth8 = 1, kDepth24 = 2, kDepth15 = 3 };

// Registers, flags and statistics share the debug record's layout.
struct Mdec {
  MdecDebugState r;
  uint16_t* input;
  uint32_t input_capacity;
  uint8_t* output;
  uint32_t output_capacity;
  uint8_t luma[64];
  uint8_t chroma[64];
  int16_t scale[64];
  // Words written while the decoder could not take them, oldest first.
  uint32_t fifo[kInputFifoWords];
  uint32_t fifo_count;
};

Mdec s_mdec{};

// Grows `*buffer` (elements of `size` bytes) to hold at least `needed`
// elements, starting at `initial` and doubling. False when memory runs out;
// the old buffer then stays as it was.
bool grow_buffer(void** buffer, uint32_t* capacity, uint64_t needed, uint32_t initial, size_t size) {
  if (needed <= *capacity && *buffer) return true;
  uint64_t cap = *capacity ? *capacity : initial;
  while (cap < needed) cap *= 2;
  if (cap > 0xFFFFFFFFull) return false;
  void* p = std::realloc(*buffer, static_cast<size_t>(cap) * size);
  if (!p) return false;
  *buffer = p;
  *capacity = static_cast<uint32_t>(cap);
  return true;
}

bool grow_input(uint64_t halfwords) {
  void* p = s_mdec.input;
  const bool ok =
      grow_buffer(&p, &s_mdec.input_capacity, halfwords ? halfwords : 1, kInitialInputCapacity, sizeof(uint16_t));
  s_mdec.input = static_cast<uint16_t*>(p);
  return ok;
}

bool grow_output(uint64_t bytes) {
  void* p = s_mdec.output;
  const bool ok = grow_buffer(&p, &s_mdec.output_capacity, bytes ? bytes : 1, kInitialOutputCapacity, 1);
  s_mdec.output = static_cast<uint8_t*>(p);
  return ok;
}

bool output_pending() { return s_mdec.r.out_position < s_mdec.r.out_length; }

bool params_missing() { return s_mdec.r.busy && s_mdec.r.param_count < s_mdec.r.param_capacity; }

bool input_accepted() { return !output_pending() && (!s_mdec.r.busy || params_missing()); }

// The decoder takes the next word straight away: it accepts input and no
// earlier word is still waiting in the FIFO.
bool takes_word_now() { return s_mdec.fifo_count == 0 && input_accepted(); }

uint32_t missing_halfwords() { return s_mdec.r.param_capacity - s_mdec.r.param_count; }

void end_command() {
  s_mdec.r.busy = 0;
  s_mdec.r.param_capacity = 0;
  s_mdec.r.param_count = 0;
}

// Appends one decoded unit to the output buffer; when the buffer cannot grow
// the unit's pixels are lost but decoding goes on.
uint8_t* output_room(uint32_t bytes) {
  if (!grow_output(static_cast<uint64_t>(s_mdec.r.out_length) + bytes)) return nullptr;
  uint8_t* p = s_mdec.output + s_mdec.r.out_length;
  s_mdec.r.out_length += bytes;
  return p;
}

void decode_macroblocks() {
  Mdec& m = s_mdec;
  const uint32_t o = m.r.param_count;
  ++g_mdec_decode_count;
  m.r.out_length = 0;
  m.r.out_position = 0;
  m.r.blocks_produced = 0;
  m.r.blocks_started = 0;
  m.r.last_result = 0;
  m.r.last_stop_position = 0;
  m.r.last_halfwords = o;

  uint32_t pos = 0;
  uint32_t result = 1;
  alignas(16) int16_t coef[64];
  alignas(16) int16_t blocks[6][64];
  const bool colour = m.r.depth == kDepth24 || m.r.depth == kDepth15;
  if (colour) {
    while (pos < o && result == 1) {
      for (int b = 0; b < 6; ++b) {
        const uint8_t* table = b < 2 ? m.chroma : m.luma;
        if (!mdec_decode_rle_block(coef, table, m.input, &pos, o, &m.r.blocks_started)) {
          result = 2 + b;
          break;
        }
        mdec_idct(coef, m.scale, blocks[b]);
      }
      if (result != 1) break;
      if (m.r.depth == kDepth24) {
        if (uint8_t* out = output_room(768)) mdec_pack_macroblock24(blocks, m.r.signed_output, out);
      } else {
        if (uint8_t* out = output_room(512)) mdec_pack_macroblock15(blocks, m.r.signed_output, m.r.bit15, out);
      }
      ++m.r.blocks_produced;
    }
    mdec_last_color_decode_cycle = psx_get_cycle_count();
  } else {
    while (pos < o) {
      if (!mdec_decode_rle_block(coef, m.luma, m.input, &pos, o, &m.r.blocks_started)) {
        result = 4;
        break;
      }
      mdec_idct(coef, m.scale, blocks[0]);
      if (m.r.depth == kDepth8) {
        if (uint8_t* out = output_room(64)) mdec_pack_block8(blocks[0], m.r.signed_output, out);
      } else {
        if (uint8_t* out = output_room(32)) mdec_pack_block4(blocks[0], m.r.signed_output, out);
      }
      ++m.r.blocks_produced;
    }
  }
  m.r.last_result = result;
  m.r.last_stop_position = pos;
}

void execute_command() {
  Mdec& m = s_mdec;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m.input);
  switch (m.r.command >> 29) {
    case 1: decode_macroblocks(); break;
    case 2:
      // Halfwords in memory order are the table bytes (little-endian host).
      std::memcpy(m.luma, bytes, 64);
      std::memcpy(m.chroma, (m.r.command & 1) ? bytes + 64 : bytes, 64);
      break;
    case 3:
      for (int i = 0; i < 64; ++i)
        m.scale[(i % 8) * 8 + i / 8] = static_cast<int16_t>(static_cast<int16_t>(m.input[i]) >> 3);
      break;
    default: break;
  }
}

void append_param(uint16_t halfword) { s_mdec.input[s_mdec.r.param_count++] = halfword; }

// Takes the parameter halves of one word; executes the command once complete.
void take_param_word(uint32_t word) {
  append_param(static_cast<uint16_t>(word));
  if (params_missing()) append_param(static_cast<uint16_t>(word >> 16));
  if (s_mdec.r.param_count >= s_mdec.r.param_capacity) {
    execute_command();
    end_command();
  }
}

void start_command(uint32_t word) {
  Mdec& m = s_mdec;
  m.r.command = word;
  m.r.bit15 = (word >> 25) & 1;
  m.r.signed_output = (word >> 26) & 1;
  m.r.depth = (word >> 27) & 3;
  m.r.current_block = 4;
  m.r.param_count = 0;
  m.r.busy = 1;
  uint32_t capacity = 0;
  switch (word >> 29) {
    case 1: capacity = 2 * (word & 0xFFFF); break;
    case 2:
      // 64 table bytes (32 halfwords) for luma, twice that with chroma
      capacity = (word & 1) ? 64 : 32;
      break;
    case 3: capacity = 64; break;
    default: break;
  }
  if (capacity == 0 || !grow_input(capacity)) {
    end_command();
    return;
  }
  m.r.param_capacity = capacity;
}

void feed_decoder(uint32_t word) {
  if (params_missing()) take_param_word(word);
  else start_command(word);
}

void write_data_port(uint32_t word) {
  Mdec& m = s_mdec;
  if (takes_word_now()) feed_decoder(word);
  else if (m.fifo_count < kInputFifoWords) m.fifo[m.fifo_count++] = word;
  m.r.input_full = m.fifo_count == kInputFifoWords;
}

// Passes waiting words on while the decoder takes them; a decode that
// produces output holds the rest back again.
void drain_fifo() {
  Mdec& m = s_mdec;
  uint32_t taken = 0;
  while (taken < m.fifo_count && input_accepted()) feed_decoder(m.fifo[taken++]);
  if (taken == 0) return;
  std::memmove(m.fifo, m.fifo + taken, (m.fifo_count - taken) * sizeof m.fifo[0]);
  m.fifo_count -= taken;
  m.r.input_full = 0;
}

uint32_t build_status() {
  const Mdec& m = s_mdec;
  uint32_t s = 0xFFFF;
  if (params_missing()) s = (missing_halfwords() + 1) / 2 - 1;
  s |= static_cast<uint32_t>(m.r.current_block & 7) << 16;
  s |= static_cast<uint32_t>(m.r.bit15) << 23;
  s |= static_cast<uint32_t>(m.r.signed_output) << 24;
  s |= static_cast<uint32_t>(m.r.depth & 3) << 25;
  const bool pending = output_pending();
  if (pending && m.r.dma_out_enable) s |= 1u << 27;
  if (takes_word_now() && m.r.dma_in_enable) s |= 1u << 28;
  if (m.r.busy || m.fifo_count || (pending && m.r.out_length - m.r.out_position > 128)) s |= 1u << 29;
  if (m.fifo_count == kInputFifoWords || (m.r.busy && !params_missing())) s |= 1u << 30;
  if (!pending) s |= 1u << 31;
  return s;
}

// Everything but the buffers and the three tables; the FIFO empties.
void reset_state() {
  s_mdec.r = MdecDebugState{};
  s_mdec.fifo_count = 0;
  s_mdec.r.depth = kDepth15;
  s_mdec.r.current_block = 4;
}

}  // namespace

void mdec_init() {
  reset_state();
  mdec_last_color_decode_cycle = kNoColorDecode;
  std::memset(s_mdec.luma, 1, sizeof s_mdec.luma);
  std::memset(s_mdec.chroma, 1, sizeof s_mdec.chroma);
  std::memset(s_mdec.scale, 0, sizeof s_mdec.scale);

  mdec_source::disable();
  const char* model = std::getenv("PSX_MDEC_SOURCE_MODEL");
  if (model && *model) {
    const uint32_t cycles_per_block = mdec_source::cycles_per_block_of(model);
    if (cycles_per_block == 0) psx_refuse_exit(2, "[mdec-source] unknown model\n");
    // The comparison decoder starts from cleared tables; the self-test
    // belongs to the standard decoder's fast paths.
    mdec_source::enable(cycles_per_block, {s_mdec.luma, s_mdec.chroma, s_mdec.scale});
    return;
  }

  s_mdec.r.depth = kDepth24;
  s_mdec.r.signed_output = 0;
  mdec_self_test_or_halt(mdec_kernels(), s_mdec.scale);
  s_mdec.r.depth = kDepth15;
  s_mdec.r.signed_output = 0;
}

uint32_t mdec_read(uint32_t address) {
  if (mdec_source::enabled()) return (address & 7) == 0 ? mdec_source::read_data() : mdec_source::read_status();
  if ((address & 7) == 0) return mdec_dma_read_word();
  s_mdec.r.last_status = build_status();
  return s_mdec.r.last_status;
}

int mdec_read_quiet_for(uint32_t address, uint64_t) {
  // The status changes with the words the CPU and the DMA channels move (the
  // channels at their events). A data-port read takes an output word, which
  // the output channel's progress depends on; the service model has edges.
  return (address & 4u) && !mdec_source::enabled() ? 1 : 0;
}

void mdec_write(uint32_t address, uint32_t value) {
  if (mdec_source::enabled()) {
    if ((address & 7) == 0) mdec_source::write_data(value);
    else mdec_source::write_control(value);
    return;
  }
  if ((address & 7) == 0) {
    write_data_port(value);
    return;
  }
  if (value & 0x80000000u) reset_state();
  s_mdec.r.dma_in_enable = (value >> 30) & 1;
  s_mdec.r.dma_out_enable = (value >> 29) & 1;
}

int mdec_dma_write_ready() {
  if (mdec_source::enabled()) return mdec_source::dma_write_ready();
  return takes_word_now() ? 1 : 0;
}

int mdec_dma_read_ready() {
  if (mdec_source::enabled()) return mdec_source::dma_read_ready();
  return output_pending() ? 1 : 0;
}

void mdec_dma_write_word(uint32_t word) {
  if (mdec_source::enabled()) mdec_source::dma_write_word(word);
  else write_data_port(word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
  if (!words) return 0;
  if (mdec_source::enabled()) return mdec_source::dma_write_words(words, count);
  uint32_t taken = 0;
  while (taken < count && takes_word_now()) {
    if (params_missing()) {
      uint32_t run = (missing_halfwords() + 1) / 2;
      if (run > count - taken) run = count - taken;
      for (uint32_t i = 0; i + 1 < run; ++i) {
        const uint32_t w = words[taken + i];
        append_param(static_cast<uint16_t>(w));
        append_param(static_cast<uint16_t>(w >> 16));
      }
      // the last word of the run may complete the command
      take_param_word(words[taken + run - 1]);
      taken += run;
    } else {
      start_command(words[taken++]);
    }
    if (output_pending()) break;
  }
  return taken;
}

uint32_t mdec_dma_read_word() {
  if (mdec_source::enabled()) return mdec_source::dma_read(nullptr);
  Mdec& m = s_mdec;
  ++m.r.out_words_read;
  if (m.r.out_position >= m.r.out_length) {
    ++m.r.out_reads_past_end;
    return 0;
  }
  uint32_t word = 0;
  for (int i = 0; i < 4 && m.r.out_position < m.r.out_length; ++i)
    word |= static_cast<uint32_t>(m.output[m.r.out_position++]) << (8 * i);
  if (m.r.out_position >= m.r.out_length) {
    m.r.out_position = 0;
    m.r.out_length = 0;
    drain_fifo();
  }
  return word;
}

uint32_t mdec_dma_read_words(uint32_t* destination, uint32_t count) {
  if (!destination) return 0;
  uint32_t n = 0;
  if (mdec_source::enabled()) {
    while (n < count && mdec_source::dma_read_ready()) destination[n++] = mdec_source::dma_read(nullptr);
    return n;
  }
  while (n < count && output_pending()) destination[n++] = mdec_dma_read_word();
  return n;
}

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

int mdec_recently_active(uint32_t n) {
  const uint64_t now = psx_get_cycle_count();
  if (mdec_last_color_decode_cycle == kNoColorDecode || now < mdec_last_color_decode_cycle) return 0;
  return now - mdec_last_color_decode_cycle <= static_cast<uint64_t>(n) * kActivityWindow + kActivitySlack;
}

int64_t mdec_color_age_cycles() {
  const uint64_t now = psx_get_cycle_count();
  if (mdec_last_color_decode_cycle == kNoColorDecode || now < mdec_last_color_decode_cycle) return -1;
  return static_cast<int64_t>(now - mdec_last_color_decode_cycle);
}

int mdec_source_active() { return mdec_source::enabled() ? 1 : 0; }

void mdec_source_advance(uint32_t cycles) {
  if (mdec_source::enabled()) mdec_source::advance(cycles);
}

uint32_t mdec_source_dma_read(int32_t* offset) {
  if (!mdec_source::enabled()) std::abort();
  return mdec_source::dma_read(offset);
}

void mdec_debug_get_state(MdecDebugState* out) {
  if (out) *out = s_mdec.r;
}

uint32_t mdec_debug_get_event_total() { return 0; }
uint32_t mdec_debug_copy_events(void*, uint32_t) { return 0; }
void mdec_debug_clear() {}
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { s_mdec.r.dma_words_in += words; }
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

// ---------------------------------------------------------------------------
// Snapshot section

namespace {

// Version 3 adds the data-in FIFO: its word count in the byte that earlier
// versions wrote as 0, its words after the output bytes. A section with an
// empty FIFO is written as version 2, byte for byte what it was before.
constexpr uint32_t kSectionVersion = 3;
constexpr uint32_t kSectionVersionWithoutFifo = 2;
constexpr uint32_t kHeaderBytes = 340;
constexpr uint32_t kMaxParams = 0x400000;
constexpr uint32_t kMaxOutput = 0x800000;
constexpr uint64_t kAgeNone = ~0ull;

uint64_t section_bytes() {
  const uint64_t tail = mdec_source::enabled() ? mdec_source::kTailBytes : 0;
  return kHeaderBytes + 2ull * s_mdec.r.param_count + s_mdec.r.out_length + 4ull * s_mdec.fifo_count + tail;
}

// The fixed fields of the section, in order: the register file, the tables
// and the colour-decode age. The two spare words are written as zero and not
// taken back.
struct MdecHeader {
  uint32_t version = 0;
  MdecDebugState r = {};
  uint32_t spare_words[2] = {};
  uint8_t fifo_count = 0;
  uint8_t luma[64] = {}, chroma[64] = {};
  int16_t scale[64] = {};
  uint64_t age = 0;
};

template <class IO>
void mdec_visit_header(IO& io, MdecHeader& h) {
  MdecDebugState& r = h.r;
  for (uint32_t* w : {&h.version, &r.command, &r.param_capacity, &r.last_status, &r.blocks_produced, &r.blocks_started,
                      &r.last_result, &r.last_stop_position, &r.last_halfwords, &r.dma_words_in, &r.out_words_read,
                      &r.out_reads_past_end, &r.out_position, &h.spare_words[0], &h.spare_words[1]})
    io.u32(*w);
  io.u8(r.bit15);
  io.u8(r.signed_output);
  io.u8(r.depth);
  io.u8(r.current_block);
  io.u8(r.busy);
  io.u8(h.fifo_count);
  io.u8(r.dma_in_enable);
  io.u8(r.dma_out_enable);
  io.bytes(h.luma, 64);
  io.bytes(h.chroma, 64);
  for (int16_t& v : h.scale) io.i16(v);
  io.u32(r.param_count);
  io.u32(r.out_length);
  io.u64(h.age);
}

int emit_mdec(PstCursor* c) {
  const Mdec& m = s_mdec;
  MdecHeader h;
  h.version = m.fifo_count ? kSectionVersion : kSectionVersionWithoutFifo;
  h.r = m.r;
  h.fifo_count = static_cast<uint8_t>(m.fifo_count);
  std::memcpy(h.luma, m.luma, 64);
  std::memcpy(h.chroma, m.chroma, 64);
  std::memcpy(h.scale, m.scale, sizeof h.scale);
  const int64_t age = mdec_color_age_cycles();
  h.age = age < 0 ? kAgeNone : static_cast<uint64_t>(age);
  PstWriteVisitor io{*c};
  mdec_visit_header(io, h);
  for (uint32_t i = 0; i < m.r.param_count; ++i) io.u16(m.input[i]);
  io.bytes(m.output, m.r.out_length);
  for (uint32_t i = 0; i < m.fifo_count; ++i) io.u32(m.fifo[i]);
  *c = io.c;
  if (!io.ok) return 0;
  if (mdec_source::enabled()) mdec_source::write_tail(c);
  return 1;
}

// A section read through one cursor: the fixed fields, then the parameters,
// the output bytes and the comparison decoder's tail as spans.
struct MdecParsed {
  MdecHeader h;
  const uint8_t* params = nullptr;
  const uint8_t* output = nullptr;
  const uint8_t* fifo = nullptr;
  const uint8_t* tail = nullptr;
};

bool check_section(const uint8_t* s, uint32_t length, MdecParsed* out) {
  MdecParsed p;
  PstReadVisitor io{pst_read_cursor(s, s ? length : 0)};
  MdecHeader& h = p.h;
  mdec_visit_header(io, h);
  if (!io.ok) return false;
  if (h.version < 1 || h.version > kSectionVersion) return false;
  // earlier versions had no FIFO; their byte there is not a count
  if (h.version < 3) h.fifo_count = 0;
  if (h.fifo_count > kInputFifoWords) return false;
  // words wait only behind output the guest has yet to read
  if (h.fifo_count && h.r.out_position >= h.r.out_length) return false;
  if (h.r.param_count > kMaxParams || h.r.param_capacity > kMaxParams) return false;
  // a command never holds more parameters than it asked for
  if (h.r.param_count > h.r.param_capacity) return false;
  // a command still collecting must be missing something, or it could never end
  if (h.r.busy && h.r.param_count >= h.r.param_capacity) return false;
  if (h.r.out_length > kMaxOutput || h.r.out_length < h.r.out_position) return false;
  p.params = io.span(2ull * h.r.param_count);
  p.output = io.span(h.r.out_length);
  p.fifo = io.span(4ull * h.fifo_count);
  if (!io.ok) return false;
  // The comparison decoder's state follows, exactly, and must pass its checks.
  // Without it, bytes after the output are passed over.
  if (mdec_source::enabled()) {
    p.tail = io.span(mdec_source::kTailBytes);
    if (!io.ok || !io.at_end() || !mdec_source::check_tail(p.tail)) return false;
  }
  if (out) *out = p;
  return true;
}

}  // namespace

uint32_t mdec_snapshot_bytes() {
  const uint64_t n = section_bytes();
  return n > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(n);
}

void mdec_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  const uint32_t n = mdec_snapshot_bytes();
  if (n == 0) return;
  PstCursor c = pst_buffer_cursor(buffer, n);
  emit_mdec(&c);
}

int mdec_snapshot_validate(const uint8_t* section, uint32_t length) {
  return check_section(section, length, nullptr) ? 1 : 0;
}

int mdec_snapshot_prepare(const uint8_t* section, uint32_t length) {
  MdecParsed p;
  if (!check_section(section, length, &p)) return 0;
  const uint32_t want_in = p.h.r.param_capacity > p.h.r.param_count ? p.h.r.param_capacity : p.h.r.param_count;
  // the comparison decoder keeps its words in its own FIFOs
  if (mdec_source::enabled() && want_in == 0 && p.h.r.out_length == 0) return 1;
  if (!grow_input(want_in)) return 0;
  if (!grow_output(p.h.r.out_length)) return 0;
  return 1;
}

int mdec_snapshot_read(const uint8_t* s, uint32_t length) {
  MdecParsed p;
  if (!check_section(s, length, &p) || !mdec_snapshot_prepare(s, length)) return 0;
  Mdec& m = s_mdec;
  const MdecHeader& h = p.h;
  PstReadVisitor params{pst_read_cursor(p.params, 2ull * h.r.param_count)};
  for (uint32_t i = 0; i < h.r.param_count; ++i) params.u16(m.input[i]);
  if (h.r.out_length) std::memcpy(m.output, p.output, h.r.out_length);
  PstReadVisitor fifo{pst_read_cursor(p.fifo, 4ull * h.fifo_count)};
  for (uint32_t i = 0; i < h.fifo_count; ++i) fifo.u32(m.fifo[i]);
  m.fifo_count = h.fifo_count;

  m.r = h.r;
  m.r.bit15 &= 1;
  m.r.signed_output &= 1;
  m.r.depth &= 3;
  m.r.current_block &= 7;
  m.r.busy = m.r.busy ? 1 : 0;
  m.r.input_full = m.fifo_count == kInputFifoWords;
  m.r.dma_in_enable &= 1;
  m.r.dma_out_enable &= 1;
  std::memcpy(m.luma, h.luma, 64);
  std::memcpy(m.chroma, h.chroma, 64);
  std::memcpy(m.scale, h.scale, sizeof m.scale);

  const uint64_t age = h.age;
  const uint64_t now = psx_get_cycle_count();
  const bool none = age == kAgeNone || age > now || (h.version == 1 && age == 1000);
  mdec_last_color_decode_cycle = none ? kNoColorDecode : now - age;
  if (mdec_source::enabled()) mdec_source::load_tail(p.tail);
  return 1;
}
