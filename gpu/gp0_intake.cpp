// GP0 word intake: every word the guest sends to GP0 is collected into a
// complete command (or run word by word for polylines, or streamed into VRAM
// for an upload) and the complete command is executed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/trace_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gr_backend.h"

namespace gpu_core {

int32_t gp0_state = 0;
uint32_t gp0_cmd_buf[16] = {};
int32_t gp0_words_collected = 0, gp0_words_needed = 0;
uint32_t gp0_next_source_addr = 0xFFFFFFFFu, gp0_cmd_source_addr = 0xFFFFFFFFu;
int16_t gp0_ot_rank = -1;
uint64_t gp0_write_count = 0;

uint32_t gp0_opcode_count[256] = {};
uint64_t gp0_nop_count = 0, gp0_fill_count = 0, gp0_draw_count = 0, gp0_copy_count = 0, gp0_env_count = 0;

}  // namespace gpu_core

using namespace gpu_core;

namespace gpu_core {

// Polyline progress.
uint16_t polyline_color = 0;
int32_t polyline_prev_x = 0, polyline_prev_y = 0;
uint16_t polyline_prev_c = 0;
int32_t polyline_semi_trans = 0;
int32_t polyline_has_prev = 0;

}  // namespace gpu_core

namespace {

constexpr uint32_t kPolylineEnd = 0x50005000u;

bool is_polyline_end(uint32_t word) { return (word & 0xF000F000u) == kPolylineEnd; }

// A polyline vertex word with the drawing offset applied.
void polyline_vertex(uint32_t word, int32_t* x, int32_t* y) {
  parse_vertex(word, x, y);
  *x += draw_offset_x;
  *y += draw_offset_y;
}

bool segment_fits(int32_t x, int32_t y) {
  return std::abs(x - polyline_prev_x) <= 1023 && std::abs(y - polyline_prev_y) <= 511;
}

void monochrome_polyline_word(uint32_t word) {
  if (is_polyline_end(word) && polyline_has_prev >= 2) {
    gp0_state = 0;
    return;
  }
  int32_t x, y;
  polyline_vertex(word, &x, &y);
  if (polyline_has_prev > 0 && segment_fits(x, y)) gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
  polyline_prev_x = x;
  polyline_prev_y = y;
  if (polyline_has_prev < 2) ++polyline_has_prev;
}

void shaded_polyline_word(uint32_t word) {
  switch (polyline_has_prev) {
    case 0:
      polyline_vertex(word, &polyline_prev_x, &polyline_prev_y);
      polyline_prev_c = polyline_color;
      polyline_has_prev = 1;
      break;
    case 1:
      polyline_color = color15(word);
      polyline_has_prev = 2;
      break;
    case 2: {
      int32_t x, y;
      polyline_vertex(word, &x, &y);
      if (segment_fits(x, y))
        gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c, x, y, polyline_color);
      polyline_prev_x = x;
      polyline_prev_y = y;
      polyline_prev_c = polyline_color;
      polyline_has_prev = 3;
      break;
    }
    default:
      if (is_polyline_end(word)) {
        gp0_state = 0;
      } else {
        polyline_color = color15(word);
        polyline_has_prev = 2;
      }
      break;
  }
}

[[noreturn]] void halt_unknown(uint32_t word) {
  char reason[96];
  std::snprintf(reason, sizeof(reason), "GPU GP0 unknown command 0x%02X (word 0x%08X)", word >> 24, word);
  psx_fatal_halt(reason);
}

void start_command(uint32_t word) {
  const uint32_t c = word >> 24;
  const int n = gp0_command_word_count(c);
  if (n == 0) halt_unknown(word);
  if (n < 0) {
    polyline_semi_trans = int32_t((word >> 25) & 1);
    polyline_color = polyline_prev_c = color15(word);
    polyline_has_prev = 0;
    gr_set_semi_transparency(polyline_semi_trans, semi_transparency);
    gp0_state = (word & (1u << 28)) ? 4 : 3;
    ++gp0_draw_count;
    ++gp0_opcode_count[c];
    return;
  }
  gp0_cmd_buf[0] = word;
  gp0_cmd_source_addr = gp0_next_source_addr;
  if (n == 1) {
    gp0_words_collected = gp0_words_needed = 1;
    gp0_execute_command();
    return;
  }
  gp0_state = 1;
  gp0_words_collected = 1;
  gp0_words_needed = n;
}

}  // namespace

namespace gpu_core {

void gp0_reset_collector() {
  gp0_state = 0;
  std::memset(gp0_cmd_buf, 0, sizeof(gp0_cmd_buf));
  gp0_words_collected = gp0_words_needed = 0;
  gp0_next_source_addr = gp0_cmd_source_addr = 0xFFFFFFFFu;
  polyline_color = polyline_prev_c = 0;
  polyline_prev_x = polyline_prev_y = 0;
  polyline_semi_trans = polyline_has_prev = 0;
  vram_transfer_reset();
}

void gp0_abort_command() {
  if (gp0_state == 2) gr_vram_upload_set_open(0);
  gp0_state = 0;
  gp0_words_collected = gp0_words_needed = 0;
  vram_upload_abandon();
}

}  // namespace gpu_core

extern "C" {

int gp0_command_word_count(uint32_t cmd) {
  cmd &= 0xFF;
  if (cmd >= 0xF0 && cmd <= 0xFE) return 0;
  if (cmd >= 0xE0 || cmd <= 0x1F) return cmd == 0x02 ? 3 : 1;
  if ((cmd >= 0x48 && cmd <= 0x4F) || (cmd >= 0x58 && cmd <= 0x5F)) return -1;
  if (cmd >= 0x80 && cmd <= 0x9F) return 4;
  if (cmd >= 0xA0) return 3;  // 0xA0-0xDF
  if (cmd >= 0x60) {
    // Rectangles: vertex, optional texture word, optional size word.
    const bool textured = (cmd & 4) != 0;
    const bool variable = ((cmd >> 3) & 3) == 0;
    return 2 + (textured ? 1 : 0) + (variable ? 1 : 0);
  }
  if (cmd >= 0x40) return (cmd & 0x10) ? 4 : 3;  // lines
  // Polygons: per vertex an xy word, plus a colour when shaded and a texture
  // word when textured; one leading colour word.
  const int vertices = (cmd & 8) ? 4 : 3;
  const bool shaded = (cmd & 0x10) != 0, textured = (cmd & 4) != 0;
  const int per_vertex = 1 + (textured ? 1 : 0) + (shaded ? 1 : 0);
  return vertices * per_vertex + (shaded ? 0 : 1);
}

int gpu_gp0_command_word_count(uint32_t cmd) { return gp0_command_word_count(cmd); }

void gpu_set_gp0_source(uint32_t source) { gp0_next_source_addr = source; }

void gpu_write_gp0_body(uint32_t word) {
  ++gp0_write_count;
  switch (gp0_state) {
    case 1:
      gp0_cmd_buf[gp0_words_collected++] = word;
      if (gp0_words_collected >= gp0_words_needed) {
        gp0_state = 0;
        gp0_execute_command();
      }
      break;
    case 2: gp0_upload_word(word); break;
    case 3: monochrome_polyline_word(word); break;
    case 4: shaded_polyline_word(word); break;
    default: start_command(word); break;
  }
}

}  // extern "C"
