// The CPU-upload rectangle list: merging, clamping, transfers split where
// they wrap, and what a full list does under each policy.
#include "gpu/upload_rects.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using L = std::vector<std::vector<int>>;

L listed(const UploadRects& q) {
  L out;
  for (int i = 0; i < q.count(); ++i) {
    const UploadRect& r = q.at(i);
    out.push_back({r.x0, r.y0, r.x1, r.y1});
  }
  return out;
}

// The flush the full-list tests install: it takes the list (or leaves it
// alone when told to), counting its calls.
UploadRects* g_flushed_list = nullptr;
int g_flush_calls = 0;
bool g_flush_takes = true;
bool g_ready = true;
L g_taken;

void test_flush() {
  ++g_flush_calls;
  if (!g_flush_takes) return;
  UploadRect out[UploadRects::kMaxCapacity];
  const int n = g_flushed_list->take(out);
  for (int i = 0; i < n; ++i) g_taken.push_back({out[i].x0, out[i].y0, out[i].x1, out[i].y1});
}
bool test_ready() { return g_ready; }

TEST(UploadRects, AddMergesClampsAndSplitsTransfers) {
  struct Case {
    const char* name;
    bool clamp_near;
    L adds;  // {x0, y0, x1, y1} or {-1, x, y, w, h} for a transfer
    L want;
  };
  const Case cases[] = {
      {"contained is dropped", true, {{0, 0, 99, 99}, {10, 10, 20, 20}}, {{0, 0, 99, 99}}},
      {"equal is dropped", true, {{3, 3, 8, 8}, {3, 3, 8, 8}}, {{3, 3, 8, 8}}},
      {"containing replaces", true, {{10, 10, 20, 20}, {5, 6, 5, 6}, {0, 0, 99, 99}}, {{0, 0, 99, 99}, {5, 6, 5, 6}}},
      {"same rows touching extend", true, {{10, 0, 19, 3}, {0, 0, 9, 3}}, {{0, 0, 19, 3}}},
      {"same rows overlapping extend", true, {{0, 4, 9, 7}, {5, 4, 30, 7}}, {{0, 4, 30, 7}}},
      {"same rows with a gap stay apart", true, {{0, 0, 9, 3}, {11, 0, 19, 3}}, {{0, 0, 9, 3}, {11, 0, 19, 3}}},
      {"same columns stacked extend", true, {{5, 4, 9, 8}, {5, 0, 9, 3}}, {{5, 0, 9, 8}}},
      {"same columns with a gap stay apart", true, {{5, 0, 9, 3}, {5, 5, 9, 8}}, {{5, 0, 9, 3}, {5, 5, 9, 8}}},
      {"touching with other rows stay apart", true, {{0, 0, 9, 3}, {10, 0, 19, 4}}, {{0, 0, 9, 3}, {10, 0, 19, 4}}},
      {"disjoint stay apart in order", true, {{5, 5, 6, 6}, {0, 0, 1, 1}}, {{5, 5, 6, 6}, {0, 0, 1, 1}}},
      {"far edges clamped", false, {{1000, 500, 2000, 900}}, {{1000, 500, 1023, 511}}},
      {"near edges clamped when asked", true, {{-5, -3, 4, 2}}, {{0, 0, 4, 2}}},
      {"near edges kept otherwise", false, {{-5, -3, 4, 2}}, {{-5, -3, 4, 2}}},
      {"empty ignored", true, {{5, 5, 4, 9}, {5, 5, 9, 4}, {1030, 0, 1040, 0}}, {}},
      {"wholly left of VRAM ignored when clamped", true, {{-9, 0, -1, 5}}, {}},
      {"transfer inside", false, {{-1, 10, 20, 30, 40}}, {{10, 20, 39, 59}}},
      {"transfer wraps in x", false, {{-1, 1000, 10, 40, 4}}, {{1000, 10, 1023, 13}, {0, 10, 15, 13}}},
      {"transfer wraps in y", false, {{-1, 7, 500, 3, 20}}, {{7, 500, 9, 511}, {7, 0, 9, 7}}},
      {"transfer wraps both ways",
       true,
       {{-1, 1000, 500, 100, 20}},
       {{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}}},
      {"transfer position masked into VRAM", false, {{-1, 2048 + 3, 1024 + 2, 2, 2}}, {{3, 2, 4, 3}}},
      {"transfer size capped at VRAM", false, {{-1, 0, 0, 5000, 5000}}, {{0, 0, 1023, 511}}},
      {"transfer of zero width", false, {{-1, 5, 5, 0, 9}}, {}},
      {"transfer of zero height", false, {{-1, 5, 5, 9, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadRects q(16, c.clamp_near, {nullptr, nullptr});
    for (const auto& a : c.adds) {
      if (a[0] == -1) q.add_transfer(a[1], a[2], a[3], a[4]);
      else q.add(a[0], a[1], a[2], a[3]);
    }
    EXPECT_EQ(listed(q), c.want);
  }
}

TEST(UploadRects, TakeCopiesAndEmpties) {
  UploadRects q(4, true, {nullptr, nullptr});
  q.add(1, 2, 3, 4);
  q.add(50, 60, 70, 80);
  UploadRect out[UploadRects::kMaxCapacity];
  ASSERT_EQ(q.take(out), 2);
  EXPECT_EQ(out[0].x0, 1);
  EXPECT_EQ(out[0].y1, 4);
  EXPECT_EQ(out[1].x1, 70);
  EXPECT_EQ(q.count(), 0);
  q.add(9, 9, 9, 9);
  q.count_slot() = 0;
  EXPECT_EQ(q.count(), 0) << "storing 0 into the count empties the list";
  EXPECT_EQ(q.take(out), 0);
}

TEST(UploadRects, FullListFollowsItsPolicy) {
  // Three disjoint rectangles fill a list of three; the fourth meets a full list.
  const L three = {{0, 0, 1, 1}, {10, 20, 11, 21}, {30, 5, 31, 6}};
  const L merged = {{0, 0, 1, 2}, {10, 20, 11, 21}, {30, 5, 31, 6}};
  struct Case {
    const char* name;
    bool with_flush;
    bool ready;
    bool flush_takes;
    int want_calls;
    L want_taken;
    L want_list;
  };
  const Case cases[] = {
      {"ready flush takes the list, then the new one is queued", true, true, true, 1, merged, {{100, 50, 102, 52}}},
      {"flush not ready collapses", true, false, true, 0, {}, {{0, 0, 102, 52}}},
      {"no flush collapses", false, true, true, 0, {}, {{0, 0, 102, 52}}},
      {"a flush that leaves the list full collapses", true, true, false, 1, {}, {{0, 0, 102, 52}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadRects q(3, true, {c.with_flush ? test_flush : nullptr, test_ready});
    g_flushed_list = &q;
    g_flush_calls = 0;
    g_flush_takes = c.flush_takes;
    g_ready = c.ready;
    g_taken.clear();
    for (const auto& r : three) q.add(r[0], r[1], r[2], r[3]);
    ASSERT_EQ(q.count(), 3);
    EXPECT_EQ(g_flush_calls, 0);
    q.add(1, 1, 1, 1);  // contained: a full list still merges
    q.add(0, 2, 1, 2);  // extends the first entry downwards
    EXPECT_EQ(g_flush_calls, 0);
    q.add(100, 50, 102, 52);
    EXPECT_EQ(g_flush_calls, c.want_calls);
    EXPECT_EQ(g_taken, c.want_taken);
    EXPECT_EQ(listed(q), c.want_list);
    g_flushed_list = nullptr;
  }
}

TEST(UploadRects, CapacityIsKeptWithinTheStorage) {
  struct Case {
    int asked, kept;
  } cases[] = {{100, UploadRects::kMaxCapacity}, {0, 1}, {-3, 1}, {16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    UploadRects q(c.asked, true, {nullptr, nullptr});
    EXPECT_EQ(q.capacity(), c.kept);
    for (int i = 0; i < c.kept; ++i) q.add(i * 4, i, i * 4, i);
    EXPECT_EQ(q.count(), c.kept);
    q.add(1000, 500, 1001, 501);
    EXPECT_EQ(listed(q), (L{{0, 0, 1001, 501}})) << "one more disjoint rectangle collapses the list";
  }
}

TEST(UploadRects, TransferPiecesShareTheFullPolicy) {
  // A list of two already holding one rectangle: a transfer wrapping both
  // ways adds four pieces, the second and the fourth of which meet a full
  // list and collapse it.
  UploadRects q(2, false, {nullptr, nullptr});
  q.add(500, 200, 500, 200);
  q.add_transfer(1020, 510, 8, 4);
  EXPECT_EQ(listed(q), (L{{0, 0, 1023, 511}}));
}

}  // namespace
