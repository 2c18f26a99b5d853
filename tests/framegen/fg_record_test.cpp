// Frame generation's recording: frame lists, primitive identities, vertex
// sources, the display ring, rotation at flips and the list limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_record.h"

namespace fg_record_test {

constexpr int32_t kW = 320, kH = 240;

struct Rec {
  FgRecorder r;
  FgLive live{};
  int ended = 0;
  Rec() {
    live.scale = 2;
    r.ctx = this;
    r.present_real = [](void* ctx) { static_cast<Rec*>(ctx)->ended += 1; };
    area(0, 0);
  }
  ~Rec() { fg_recorder_free(&r); }
  // The draw area of the buffer whose top is y.
  void area(int32_t x, int32_t y) {
    live.snapshot[12] = x, live.snapshot[13] = y, live.snapshot[14] = x + kW - 1, live.snapshot[15] = y + kH - 1;
  }
  void cmd(uint16_t op, const std::vector<int32_t>& words, uint16_t arg = 0) {
    fg_record(&r, live, op, arg, words.data(), uint32_t(words.size() * 4));
  }
  void flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t color = 0x1234) {
    cmd(9, {x0, y0, x1, y1, x2, y2, color});
  }
  void source(const int32_t keys[3], const int32_t xy[6], const int32_t view[9], const int32_t h[3]) {
    FgSourceRecord s;
    std::memcpy(s.keys, keys, sizeof s.keys);
    std::memcpy(s.xy, xy, sizeof s.xy);
    std::memcpy(s.view, view, sizeof s.view);
    std::memcpy(s.h, h, sizeof s.h);
    fg_record(&r, live, 38, 0, &s, sizeof s);
  }
  FgPresentAction present(int32_t x, int32_t y, int32_t filter = 0, int32_t fixed43 = 0) {
    const int32_t args[6] = {x, y, kW, kH, filter, fixed43};
    return fg_track_present(&r, live, 31, args);
  }
  // One guest frame drawn into the buffer at y and shown.
  FgPresentAction frame(int32_t y, int tris = 1) {
    area(0, y);
    for (int i = 0; i < tris; ++i) flat(10 + i, y + 10, 50, y + 10, 30, y + 40);
    return present(0, y);
  }
  // Four frames alternating between A (y 0) and B (y 240): both closed lists
  // valid, B shown last.
  void warm() {
    frame(0), frame(kH), frame(0), frame(kH);
  }
  const FgFrameList& newer() const { return r.l[r.newer]; }
  const FgFrameList& older() const { return r.l[r.older]; }
};

int32_t fbits(float f) {
  int32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(FgRecordHash, Vectors) {
  EXPECT_EQ(fg_hash(kFgHashSeed, nullptr, 0), 0x811C9DC5u);
  const uint32_t abcd = 0x64636261;  // "abcd", least significant byte first
  EXPECT_EQ(fg_hash(kFgHashSeed, &abcd, 1), 0xCE3479BDu);
  const uint32_t two[2] = {9, 0x123456};
  EXPECT_EQ(fg_hash(kFgHashSeed, two, 2), 0xC122F25Cu);
  const uint32_t four[4] = {0xFFFFFFFFu, 1, 2, 3};
  EXPECT_EQ(fg_hash(kFgHashSeed, four, 4), 0x2CEC7FE1u);
  const uint32_t zero = 0;
  EXPECT_EQ(fg_hash(0x12345678u, &zero, 1), 0x736145F8u);
}

// Two frames so that the second lands in a closed list; returns its only
// primitive's raw key and the list.
struct OneTri {
  Rec rec;
  const FgPrim& prim() const { return rec.newer().prims.p[0]; }
};

void close_with(OneTri& t, uint16_t op, const std::vector<int32_t>& words) {
  t.rec.frame(0, 0);  // A shown
  t.rec.area(0, kH);
  t.rec.cmd(op, words);
  t.rec.present(0, kH);  // the frame drawn into B closes at its flip
  t.rec.area(0, 0);
  t.rec.cmd(op, words);
  t.rec.present(0, 0);
}

uint32_t view_hash(const int32_t rect[4]) {
  return fg_hash(kFgHashSeed, reinterpret_cast<const uint32_t*>(rect), 4);
}

TEST(FgRecordKeys, RawKeyPerOpcode) {
  const int32_t rect[4] = {0, 0, kW - 1, kH - 1};
  struct Row {
    const char* name;
    uint16_t op;
    std::vector<int32_t> words;
    std::vector<uint32_t> identity;
  };
  const std::vector<Row> rows = {
      {"flat", 9, {1, 2, 30, 4, 5, 60, 0x7FFF}, {9, 0x7FFF}},
      {"gouraud", 10, {1, 2, 0x11, 30, 4, 0x22, 5, 60, 0x33}, {10}},
      {"textured", 11, {1, 2, 3, 4, 30, 5, 6, 7, 8, 60, 9, 10, 0x7C00, 0x0123, 0x808080},
       {3 | 4 << 16, 6 | 7 << 16, 9 | 10 << 16, 11, 0x7C00, 0x0123, 0x808080}},
      {"shaded textured", 12, {1, 2, 3, 4, 0x11, 30, 5, 6, 7, 0x22, 8, 60, 9, 10, 0x33, 0x7C00, 0x0123, 1, 2},
       {3 | 4 << 16, 6 | 7 << 16, 9 | 10 << 16, 12, 0x7C00, 0x0123, 1, 2}},
  };
  for (const Row& row : rows) {
    OneTri t;
    close_with(t, row.op, row.words);
    ASSERT_EQ(t.rec.newer().prims.count, 1u) << row.name;
    const uint32_t raw = fg_hash(kFgHashSeed, row.identity.data(), int(row.identity.size()));
    EXPECT_EQ(t.prim().key, fg_hash(raw, reinterpret_cast<const uint32_t*>(rect), 4)) << row.name;
    EXPECT_EQ(t.prim().view_key, view_hash(rect)) << row.name;
    EXPECT_FLOAT_EQ(t.prim().x[1], 30) << row.name;
    EXPECT_FLOAT_EQ(t.prim().y[2], 60) << row.name;
  }
}

TEST(FgRecordKeys, ProjectedTriangleKeyAndPositions) {
  std::vector<int32_t> words(54, 0);
  double v[3][8] = {{10 * 2.0, 20 * 2.0, 2.0, 1.5, 2.25, 1, 1, 1},
                    {30 * 4.0, 20 * 4.0, 4.0, 3.0, 0.5, 1, 1, 1},
                    {20 * 1.0, 50 * 1.0, 1.0, 0.0, 7.9, 1, 1, 1}};
  std::memcpy(words.data(), v, sizeof v);
  const int32_t tail[6] = {0x0123, 5, 6, 1, 2, 1};
  std::memcpy(words.data() + 48, tail, sizeof tail);
  OneTri t;
  close_with(t, 28, words);
  ASSERT_EQ(t.rec.newer().prims.count, 1u);
  const uint32_t id[8] = {24 | 36u << 16, 48 | 8u << 16, 0 | 126u << 16, 28, 0x0123, 5, 6, 1};
  const int32_t rect[4] = {0, 0, kW - 1, kH - 1};
  EXPECT_EQ(t.prim().key, fg_hash(fg_hash(kFgHashSeed, id, 8), reinterpret_cast<const uint32_t*>(rect), 4));
  EXPECT_FLOAT_EQ(t.prim().x[0], 10);
  EXPECT_FLOAT_EQ(t.prim().y[1], 20);
  EXPECT_FLOAT_EQ(t.prim().y[2], 50);
}

TEST(FgRecordKeys, KeysIgnorePositionsButNotIdentity) {
  OneTri a, b, c;
  close_with(a, 9, {1, 2, 30, 4, 5, 60, 0x10});
  close_with(b, 9, {7, 8, 90, 4, 5, 61, 0x10});
  close_with(c, 9, {1, 2, 30, 4, 5, 60, 0x11});
  EXPECT_EQ(a.prim().key, b.prim().key);
  EXPECT_NE(a.prim().key, c.prim().key);
}

TEST(FgRecordSources, MatchWithinOneAndAHalfPixels) {
  const int32_t keys[3] = {11, 22, 33};
  const int32_t view[9] = {1, 2, 300, 4, 5, 600, 7, 8, 900};
  const int32_t h[3] = {256, 256, 512};
  const int32_t xy[6] = {10, 20, 40, 20, 30, 50};
  for (const float shift : {0.0f, 1.5f, -1.5f, 1.6f, -1.6f}) {
    Rec rec;
    rec.warm();
    rec.area(0, 0);
    rec.flat(1, 1, 5, 1, 3, 5);  // the frame's first draw ties the list to A
    // Precise coordinates (16.16): vertex 2 lies `shift` from the source's x2.
    const float at[6] = {10.25f, 20.5f, 40.0f, 20.0f, 30.0f + shift, 50.0f};
    std::vector<int32_t> pc = {1};
    for (float p : at) pc.push_back(int32_t(p * 65536));
    rec.cmd(5, pc);
    rec.source(keys, xy, view, h);
    rec.flat(10, 20, 40, 20, 30, 50);
    rec.present(0, 0);
    ASSERT_EQ(rec.newer().prims.count, 2u);
    const FgPrim& p = rec.newer().prims.p[1];
    EXPECT_FLOAT_EQ(p.x[0], 10.25f) << "precise positions are used";
    EXPECT_NEAR(p.x[2], 30.0f + shift, 1e-4);
    const bool sourced = shift >= -1.5f && shift <= 1.5f;
    if (sourced) {
      EXPECT_EQ(p.src_key[0], 11u) << shift;
      EXPECT_EQ(p.src_key[2], 33u) << shift;
      EXPECT_FLOAT_EQ(p.src_pos[8], 900) << shift;
      EXPECT_FLOAT_EQ(p.src_scale[2], 512) << shift;
    } else {
      EXPECT_EQ(p.src_key[0] | p.src_key[1] | p.src_key[2], 0u) << shift;
    }
    EXPECT_EQ(rec.r.src_seen, 1u);
  }
}

TEST(FgRecordSources, LatchesServeOneTriangleAndDepthsBelowOneAreZero) {
  Rec rec;
  rec.warm();
  rec.area(0, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  const int32_t keys[3] = {1, 2, 3}, view[9] = {1, 1, 100, 1, 1, 100, 1, 1, 100}, h[3] = {1, 1, 1};
  const int32_t xy[6] = {10, 10, 50, 10, 30, 40};
  rec.source(keys, xy, view, h);
  rec.cmd(39, {1, fbits(0.5f), fbits(1.0f), fbits(250.0f)});
  rec.flat(10, 10, 50, 10, 30, 40);
  rec.flat(10, 10, 50, 10, 30, 40);
  rec.present(0, 0);
  ASSERT_EQ(rec.newer().prims.count, 3u);
  const FgPrim& a = rec.newer().prims.p[1];
  const FgPrim& b = rec.newer().prims.p[2];
  EXPECT_EQ(a.src_key[1], 2u);
  EXPECT_FLOAT_EQ(a.z[0], 0.0f);
  EXPECT_FLOAT_EQ(a.z[1], 1.0f);
  EXPECT_FLOAT_EQ(a.z[2], 250.0f);
  EXPECT_EQ(b.src_key[1], 0u) << "the source serves one triangle";
  EXPECT_FLOAT_EQ(b.z[2], 0.0f) << "and so does the depth";
  EXPECT_EQ(rec.newer().map[a.cmd], 1);
  EXPECT_EQ(rec.newer().map[b.cmd], 2);
  EXPECT_EQ(rec.newer().map[1], -1) << "the depth command made no primitive";
}

TEST(FgRecordStream, OnlyDrawingCommandsAreRecorded) {
  Rec rec;
  rec.warm();
  rec.area(0, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  for (uint16_t op = 1; op <= 43; ++op) {
    if (op == 9 || op == 38) continue;
    rec.cmd(op, std::vector<int32_t>(8, 0));
  }
  rec.present(0, 0);
  const FgFrameList& l = rec.newer();
  std::vector<uint16_t> ops;
  for (uint32_t i = 0; i < l.count; ++i) {
    uint64_t head;
    std::memcpy(&head, l.stream + l.offsets[i], 8);
    ops.push_back(uint16_t(head & 0xFFFF));
    EXPECT_EQ(head >> 32, i == 0 ? 28u : 32u);
    EXPECT_EQ(l.offsets[i] % 4, 0u);
  }
  const std::vector<uint16_t> want = {9, 1,  2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15, 16, 17,
                                      20, 21, 23, 24, 25, 26, 27, 28, 33, 39, 41, 43};
  EXPECT_EQ(ops, want);
}

TEST(FgRecordRotation, PrimitivesAreRelativeToTheDisplayAndOthersDropped) {
  Rec rec;
  rec.warm();
  rec.frame(0);
  rec.area(0, kH);
  rec.flat(10, kH + 10, 50, kH + 10, 30, kH + 40);
  // A draw into an off-screen area (textures built at y 480) is recorded but
  // makes no primitive of this display.
  rec.live.snapshot[12] = 512, rec.live.snapshot[13] = 0, rec.live.snapshot[14] = 600,
  rec.live.snapshot[15] = 100;
  rec.flat(520, 10, 560, 10, 540, 40);
  rec.present(0, kH, 1, 1);
  const FgFrameList& l = rec.newer();
  EXPECT_EQ(l.valid, 1);
  EXPECT_EQ(l.count, 2u);
  ASSERT_EQ(l.prims.count, 1u);
  EXPECT_FLOAT_EQ(l.prims.p[0].y[0], 10);
  EXPECT_FLOAT_EQ(l.prims.p[0].view_rect[1], 0);
  EXPECT_EQ(l.disp_y, kH);
  EXPECT_EQ(l.disp_w, kW);
  EXPECT_EQ(l.scale, 2);
  EXPECT_EQ(l.present_filter, 1);
  EXPECT_EQ(l.present_43, 1);
  EXPECT_EQ(l.map[1], -1);
}

// A widescreen present (command 32: base x, y, height, filter) stamps the
// newer list wide with its filter and no fixed 4:3; the displayed width is
// the target's less both margins (320 when that is not positive), and the
// target's width and margin at the rotation stay with the list.
TEST(FgRecordFlips, WidescreenPresentStampsTheNewerList) {
  struct Row {
    const char* name;
    int32_t wide_w, wide_off, filter;
    int32_t disp_w;
  };
  const Row rows[] = {
      {"16:9 target", 426, 53, 1, 320},
      {"no margins", 320, 0, 0, 320},
      {"margins past the width", 100, 60, 1, 320},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rec rec;
    rec.live.wide_w = row.wide_w, rec.live.wide_off = row.wide_off;
    auto wide_frame = [&](int32_t y) {
      rec.area(0, y);
      rec.flat(10, y + 10, 50, y + 10, 30, y + 40);
      const int32_t args[4] = {0, y, kH, row.filter};
      return fg_track_present(&rec.r, rec.live, 32, args);
    };
    for (int32_t y : {0, kH, 0, kH}) EXPECT_EQ(wide_frame(y), FgPresentAction::kFlip);
    const FgFrameList& l = rec.newer();
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.wide, 1);
    EXPECT_EQ(l.present_filter, row.filter);
    EXPECT_EQ(l.present_43, 0);
    EXPECT_EQ(l.disp_x, 0);
    EXPECT_EQ(l.disp_y, kH);
    EXPECT_EQ(l.disp_w, row.disp_w);
    EXPECT_EQ(l.disp_h, kH);
    EXPECT_EQ(l.wide_w, row.wide_w);
    EXPECT_EQ(l.wide_off, row.wide_off);
    EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "");
    // The same buffer shown next through the 4:3 present: stamped 4:3.
    rec.area(0, 0);
    rec.flat(10, 10, 50, 10, 30, 40);
    rec.present(0, 0, 0, 1);
    EXPECT_EQ(rec.newer().wide, 0);
    EXPECT_EQ(rec.newer().present_43, 1);
  }
}

TEST(FgRecordFlips, DuplicatesFlipsAndVblanksPerFlip) {
  Rec rec;
  EXPECT_EQ(rec.frame(0), FgPresentAction::kFlip);
  EXPECT_EQ(rec.present(0, 0), FgPresentAction::kOrdinary) << "same display start: a repeat";
  EXPECT_EQ(rec.frame(kH), FgPresentAction::kFlip);
  EXPECT_EQ(rec.r.flip_vb, 2);
  EXPECT_EQ(rec.present(0, kH), FgPresentAction::kOrdinary);
  EXPECT_EQ(rec.present(0, kH), FgPresentAction::kOrdinary);
  EXPECT_EQ(rec.present(0, kH), FgPresentAction::kOrdinary);
  rec.r.pending = 1, rec.r.n = 1, rec.r.k = 1;
  EXPECT_EQ(rec.present(0, kH), FgPresentAction::kDrop) << "repeats are dropped while a sequence runs";
  EXPECT_EQ(rec.r.dups, 5u);
  EXPECT_EQ(rec.frame(0), FgPresentAction::kFlip);
  EXPECT_EQ(rec.r.flip_vb, 4) << "capped at 4";
  EXPECT_EQ(rec.r.flips, 3u);
  EXPECT_EQ(rec.r.pending, 0) << "the flip ended the sequence";
  EXPECT_EQ(rec.ended, 1);
  EXPECT_EQ(rec.r.flushed, 1u) << "a frame was still due";
  // Both lists closed, valid, and usable as a pair.
  rec.frame(kH);
  EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "");
}

TEST(FgRecordFlips, PairRefusals) {
  {
    Rec rec;
    rec.frame(0), rec.frame(kH), rec.frame(0);
    EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "older list invalid")
        << "the first list was not tied to a buffer";
    rec.frame(kH);
    EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "");
  }
  {
    Rec rec;
    rec.warm();
    // The newer list was drawn into B but A is shown now, without drawing.
    rec.present(0, 0);
    EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "newer list is another buffer");
  }
  {
    Rec rec;
    rec.warm();
    rec.frame(0);
    rec.area(0, kH);
    rec.flat(1, kH + 1, 5, kH + 1, 3, kH + 5);
    const int32_t args[6] = {0, kH, kW, 200, 0, 0};
    fg_track_present(&rec.r, rec.live, 31, args);
    char detail[96];
    EXPECT_STREQ(fg_pair_refusal(&rec.r, detail, sizeof detail), "display size changed");
    EXPECT_STREQ(detail, "display size changed 320x240@0,0 -> 320x200@0,240");
  }
  {
    Rec rec;
    rec.warm();
    rec.live.wide_w = 428;
    rec.frame(0);
    EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "wide width changed");
  }
  {
    Rec rec;
    rec.live.scale = 0;
    rec.warm();
    EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "no scale");
  }
}

TEST(FgRecordRing, FifthBufferDropsTheOldestAndDetachesTheList) {
  Rec rec;
  rec.warm();
  ASSERT_EQ(rec.r.nbuf, 2);
  rec.area(0, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  EXPECT_EQ(rec.r.cur_buf, 0);
  // Three more display starts: the ring holds four, the first is dropped.
  const int32_t xs[3] = {512, 640, 768};
  for (int32_t x : xs) {
    const int32_t args[6] = {x, 0, kW, kH, 0, 0};
    fg_track_present(&rec.r, rec.live, 31, args);
  }
  EXPECT_EQ(rec.r.nbuf, 4);
  EXPECT_EQ(rec.r.buf[0][1], kH) << "the oldest (A, y 0) was dropped";
  EXPECT_EQ(rec.r.buf[3][0], 768);
  EXPECT_EQ(rec.r.cur_buf, -1) << "the current list no longer knows its buffer";
  // The next draw into a known buffer restarts the list in place.
  const int cur = rec.r.cur;
  rec.area(512, 0);
  rec.flat(520, 10, 560, 10, 540, 40);
  EXPECT_EQ(rec.r.cur, cur);
  EXPECT_EQ(rec.r.cur_buf, 1);
  EXPECT_EQ(rec.r.l[cur].count, 1u) << "restarted: only the new draw";
  // A size change of a known start updates the entry in place.
  const int32_t args[6] = {512, 0, 256, kH, 0, 0};
  fg_track_present(&rec.r, rec.live, 31, args);
  EXPECT_EQ(rec.r.nbuf, 4);
  EXPECT_EQ(rec.r.buf[1][2], 256);
}

TEST(FgRecordRing, PartialListClosesInvalid) {
  Rec rec;
  rec.warm();
  // Drawing into A starts; the context is lent away mid-frame.
  rec.area(0, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  rec.r.broken = 1;
  rec.present(0, kH);  // B again: the break takes effect here
  EXPECT_EQ(rec.r.partial, 1);
  EXPECT_EQ(rec.newer().valid, 0) << "every list but the current one is invalid";
  EXPECT_EQ(rec.older().valid, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  rec.present(0, 0);
  EXPECT_EQ(rec.newer().valid, 0) << "the list that began before the break closes invalid";
  EXPECT_EQ(rec.r.partial, 0);
  rec.frame(kH);
  rec.frame(0);
  EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "");
}

TEST(FgRecordRing, RotationWithAllListsInUseEndsTheSequence) {
  Rec rec;
  rec.warm();
  // A sequence between the two closed lists; the current list is a third.
  rec.r.pending = 1, rec.r.pa = rec.r.older, rec.r.pb = rec.r.newer, rec.r.n = 2, rec.r.k = 1;
  const int pa = rec.r.pa, pb = rec.r.pb;
  // Draws alternate between the buffers without presents: each change of
  // buffer closes the list.
  rec.area(0, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  rec.area(0, kH);
  rec.flat(1, kH + 1, 5, kH + 1, 3, kH + 5);
  EXPECT_EQ(rec.r.pending, 1) << "a fourth list was free";
  EXPECT_NE(rec.r.cur, pa);
  EXPECT_NE(rec.r.cur, pb);
  rec.area(0, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  EXPECT_EQ(rec.r.pending, 0) << "no list was free: the sequence ended first";
  EXPECT_EQ(rec.ended, 1);
  EXPECT_EQ(rec.r.flushed, 1u);
  EXPECT_EQ(rec.r.cur, pb) << "the smallest free index, a pending list";
}

TEST(FgRecordLimits, StreamPastItsLimitClosesInvalid) {
  Rec rec;
  rec.warm();
  rec.area(0, 0);
  // Fills of 28 bytes each: the 64 MiB stream is full after 2,396,745.
  const std::vector<int32_t> fill = {0, 0, 16, 16, 0};
  const uint64_t fits = kFgStreamLimit / 28;
  for (uint64_t i = 0; i < fits; ++i) fg_record(&rec.r, rec.live, 7, 0, fill.data(), 20);
  const FgFrameList& l = rec.r.l[rec.r.cur];
  EXPECT_EQ(l.count, fits);
  EXPECT_EQ(l.failed, 0);
  EXPECT_LE(l.stream_used, kFgStreamLimit);
  fg_record(&rec.r, rec.live, 7, 0, fill.data(), 20);
  EXPECT_EQ(l.count, fits) << "no command past the limit";
  EXPECT_EQ(l.failed, 1);
  rec.flat(1, 1, 5, 1, 3, 5);
  rec.present(0, 0);
  EXPECT_EQ(rec.newer().valid, 0);
  EXPECT_STREQ(fg_pair_refusal(&rec.r, nullptr, 0), "newer list invalid");
  EXPECT_EQ(rec.r.nraw, 0u);
  // The next list records again.
  rec.frame(kH);
  EXPECT_EQ(rec.newer().valid, 1);
}

TEST(FgRecordLimits, RawRecordsPastTheirLimitCloseInvalid) {
  Rec rec;
  rec.warm();
  rec.area(0, 0);
  for (uint32_t i = 0; i < kFgRawLimit; ++i) rec.flat(1, 1, 5, 1, 3, 5);
  EXPECT_EQ(rec.r.nraw, kFgRawLimit);
  EXPECT_EQ(rec.r.l[rec.r.cur].failed, 0);
  rec.flat(1, 1, 5, 1, 3, 5);
  EXPECT_EQ(rec.r.nraw, kFgRawLimit);
  EXPECT_EQ(rec.r.l[rec.r.cur].failed, 1);
  rec.present(0, 0);
  EXPECT_EQ(rec.newer().valid, 0);
  EXPECT_EQ(rec.newer().prims.count, 0u);
}

TEST(FgRecordLimits, FailedAllocationClosesInvalid) {
  struct Row {
    const char* name;
    uint64_t while_drawing, while_closing;
    int valid;
  };
  // The frame's list was never used: its first draw allocates the stream,
  // then the offsets; closing it allocates the map.
  const Row rows[] = {
      {"stream", 0, UINT64_MAX, 0},
      {"offsets", 1, UINT64_MAX, 0},
      {"map", UINT64_MAX, 0, 0},
      {"none", 2, 1, 1},
  };
  for (const Row& row : rows) {
    Rec rec;
    rec.warm();
    ASSERT_EQ(rec.r.l[rec.r.cur].stream_cap, 0u);
    rec.area(0, 0);
    rec.r.alloc_fail_after = row.while_drawing;
    rec.flat(1, 1, 5, 1, 3, 5);
    rec.flat(1, 1, 5, 1, 3, 5);
    rec.r.alloc_fail_after = row.while_closing;
    rec.present(0, 0);
    rec.r.alloc_fail_after = UINT64_MAX;
    EXPECT_EQ(rec.newer().valid, row.valid) << row.name;
    EXPECT_EQ(rec.newer().prims.count, row.valid ? 2u : 0u) << row.name;
  }
}

TEST(FgRecordLimits, ResetInvalidatesEveryList) {
  Rec rec;
  rec.warm();
  ASSERT_EQ(rec.newer().valid, 1);
  fg_recorder_reset(&rec.r, rec.live);
  for (const FgFrameList& l : rec.r.l) EXPECT_EQ(l.valid, 0);
  EXPECT_EQ(rec.r.have_last, 0);
  EXPECT_EQ(rec.r.cur_buf, -1);
}

}  // namespace fg_record_test
