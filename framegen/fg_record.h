// Frame generation's recording: every OpenGL command the render thread
// executes is also copied, per guest frame, into one of four frame lists,
// with a compact record of every triangle and its vertex sources. At a
// guest flip the list being drawn is closed and becomes the newer of the
// two lists between which pictures are generated.
//
// The recorder is plain data driven by the render thread; the renderer
// hands it the live state it needs (FgLive) and gets back what to do with a
// present.
#pragma once

#include <cstddef>
#include <cstdint>

// FNV-1a over 32-bit words, each fed as its four bytes from least to most
// significant.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int count);

constexpr uint32_t kFgHashSeed = 2166136261u;
// A list stops recording (and closes invalid) past these.
constexpr uint64_t kFgStreamLimit = 64ull << 20;
constexpr uint32_t kFgRawLimit = 1048576u;

struct FgPrim {
  int32_t cmd;
  uint32_t key, view_key;
  float view_rect[4];
  uint32_t src_key[3];
  float x[3], y[3];
  float src_pos[9];
  float src_scale[3];
  float z[3];
};

struct FgPrimList {
  FgPrim* p = nullptr;
  uint32_t count = 0, cap = 0;
};
void fg_prims_reset(FgPrimList* l);
void fg_prims_free(FgPrimList* l);
// 1 when appended, 0 when the storage could not grow.
int fg_prims_add(FgPrimList* l, const FgPrim& prim);

// The 27 renderer values taken when a list starts (see FgLive).
constexpr int kFgSnapshotValues = 27;

struct FgFrameList {
  uint8_t* stream = nullptr;
  uint64_t stream_used = 0, stream_cap = 0;
  uint32_t* offsets = nullptr;
  uint32_t count = 0, offsets_cap = 0;
  FgPrimList prims;
  int32_t* map = nullptr;
  uint32_t map_cap = 0;
  int32_t snapshot[kFgSnapshotValues] = {};
  int32_t valid = 0, wide = 0;
  int32_t disp_x = 0, disp_y = 0, disp_w = 0, disp_h = 0;
  int32_t wide_w = 0, wide_off = 0, scale = 0, present_filter = 0, present_43 = 0;
  // Recording stopped (a limit or an allocation): the list closes invalid.
  int32_t failed = 0;
};

struct FgRawPrim {
  int32_t cmd;
  uint32_t raw_key;
  uint32_t src_key[3];
  float x[3], y[3];
  float src_pos[9];
  float src_scale[3];
  float z[3];
  int32_t area[4];
};

// Payload of command 38 (84 bytes).
struct FgSourceRecord {
  int32_t keys[3];
  int32_t xy[6];
  int32_t view[9];
  int32_t h[3];
};
static_assert(sizeof(FgSourceRecord) == 84, "source record is 84 bytes");

// The renderer state the recorder reads.
struct FgLive {
  // s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x,
  // s_tw_mask_y, s_tw_off_x, s_tw_off_y, s_mod_r, s_mod_g, s_mod_b,
  // s_mod_raw, s_area_x1, s_area_y1, s_area_x2, s_area_y2, s_off_x, s_off_y,
  // g_wide_cur != 0, g_wide_cur_base, view_enabled, view_shift,
  // view_pad_left, view_pad_right, s_rths_flat_bd, s_rths_vp_w,
  // s_rths_bg_full.
  int32_t snapshot[kFgSnapshotValues];
  int32_t wide_w, wide_off, scale;
  const int32_t* area() const { return snapshot + 12; }
};

struct FgRecorder {
  FgFrameList l[4];
  int cur = 2, newer = 1, older = 0, pa = -1, pb = -1;
  FgRawPrim* raw = nullptr;
  uint32_t nraw = 0, rawcap = 0;
  // Latches consumed by the next triangle.
  int32_t pc[6] = {};
  int pc_valid = 0;
  float dz[3] = {};
  int dz_valid = 0;
  FgSourceRecord src{};
  int src_valid = 0;
  uint64_t src_seen = 0;
  // Display ring.
  int32_t buf[4][4] = {};
  int nbuf = 0, cur_buf = -1;
  // Flip tracking.
  int have_last = 0;
  int32_t last_dx = 0, last_dy = 0;
  int vblanks = 0, flip_vb = 1;
  uint64_t flips = 0, dups = 0, flushed = 0;
  int partial = 0, broken = 0;
  // The newer list was stamped by this present.
  int stamped = 0;
  // Generation sequence (planned by the scheduler).
  int pending = 0, n = 0, k = 0;
  // Presents the kept real picture of a pending sequence (after pending was
  // cleared); may be null.
  void (*present_real)(void* ctx) = nullptr;
  void* ctx = nullptr;
  // Limits (the defaults; tests lower them).
  uint64_t stream_limit = kFgStreamLimit;
  uint32_t raw_limit = kFgRawLimit;
  uint64_t alloc_fail_after = UINT64_MAX;  // allocations left before one fails (tests)
};

void fg_recorder_free(FgRecorder* r);
// Generation switched on or off, or the method changed: every list
// invalid, the current one restarted in place.
void fg_recorder_reset(FgRecorder* r, const FgLive& live);
// Records one executed command (before it runs).
void fg_record(FgRecorder* r, const FgLive& live, uint16_t opcode, uint16_t argument, const void* payload,
               uint32_t size);
// Closes the current list at a guest flip and starts the next.
void fg_rotate(FgRecorder* r, const FgLive& live);
// Ends a pending sequence: counts it flushed when pictures were still due,
// then presents the kept real picture.
void fg_end_sequence(FgRecorder* r);

enum class FgPresentAction {
  kOrdinary,  // the executor's present rule
  kDrop,      // a repeat while a sequence is pending
  kFlip,      // a flip: planning follows
};
// Flip tracking at a present command (31 or 32) with its arguments.
FgPresentAction fg_track_present(FgRecorder* r, const FgLive& live, int opcode, const int32_t* args);
// Why the pair (older, newer) cannot be generated from, or "" when it can;
// `detail` (optional) takes the long text of a display change.
const char* fg_pair_refusal(const FgRecorder* r, char* detail, size_t detail_size);
