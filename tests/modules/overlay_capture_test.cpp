// Overlay capture: the capture file byte for byte, its history folder, the
// durable history and addendum, commit ordering, the preserve queue and its
// cap, the DMA block table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/hash.h"
#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_capture_internal.h"
#include "support/machine_boot.h"
#include "support/trace_text.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::slurp;

void spit(const fs::path &p, const std::string &text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string rep(const char *s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// The published FNV-1a 64 loop, from the capture file's start value.
uint64_t fnv(const std::string &bytes) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string hex16(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
  return b;
}

// The JSON text without the whitespace outside strings.
std::string minified(const std::string &json) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += json[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      out += c;
    }
  }
  return out;
}

void set_bit(uint32_t *bits, uint32_t index) { bits[index >> 5] |= 1u << (index & 31); }

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init(kelvantor::test::zero_bios_image().c_str());
    dirty_ram_reset_for_boot();
    psx_interp_evidence_alloc();
    clear_evidence();
    saved_floor = g_overlay_region_floor;
    g_overlay_region_floor = 0x98000;
    overlay_capture_reset_for_tests();
    overlay_autocapture_reset_for_tests();
    static unsigned runs = 0;
    dir = fs::path(::testing::TempDir()) /
          ("kv_capture_" + std::to_string(getpid()) + "_" + std::to_string(++runs));
    fs::remove_all(dir);
    fs::create_directories(dir);
    latest = dir / "overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(latest.c_str()), 1);
  }
  void TearDown() override {
    overlay_capture_reset_for_tests();
    overlay_autocapture_reset_for_tests();
    fntrace_reset_game_started();
    clear_evidence();
    g_overlay_region_floor = saved_floor;
    fs::remove_all(dir);
  }
  static void clear_evidence() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, PSX_EVIDENCE_WORDS * 4);
    dirty_ram_dispatch_evidence_clear(0, PSX_EVIDENCE_WORDS);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  }
  // A view of the live evidence with the given page bits.
  CaptureView live_view(const std::vector<uint32_t> &pages) {
    page_bits.assign(16, 0);
    for (uint32_t p : pages) set_bit(page_bits.data(), p);
    return CaptureView{memory_get_ram_ptr(),
                       memory_get_ram_bytes(),
                       g_dirty_ram_exec_pc_bitmap,
                       g_dirty_ram_dispatch_pc_bitmap,
                       {g_dirty_ram_dispatch_seg_bitmap[0], g_dirty_ram_dispatch_seg_bitmap[1],
                        g_dirty_ram_dispatch_seg_bitmap[2]},
                       page_bits.data(),
                       16,
                       g_overlay_region_floor};
  }
  std::vector<std::string> history_files() const {
    std::vector<std::string> out;
    if (!fs::exists(latest.string() + ".d")) return out;
    for (const auto &e : fs::directory_iterator(latest.string() + ".d")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  uint32_t saved_floor = 0;
  fs::path dir, latest;
  std::vector<uint32_t> page_bits;
};

// Runs split at page 16 and at the overlay floor (pages 15 | 16-17 | 18), a
// run without evidence (page 3) gets no record, the last page of RAM has no guard, bytes are Base64 with
// padding, and the PC and segment lists come from the evidence planes.
TEST_F(CaptureTest, CaptureFileOfASmallFixtureByteForByte) {
  uint8_t ram[0x13000] = {};
  std::memcpy(ram + 0xF000, "Man", 3);
  const uint8_t guard[4] = {1, 2, 3, 4};
  std::memcpy(ram + 0x10000, guard, 4);
  std::vector<uint32_t> exec(PSX_EVIDENCE_WORDS), disp(PSX_EVIDENCE_WORDS), seg0(PSX_EVIDENCE_WORDS),
      seg1(PSX_EVIDENCE_WORDS), seg2(PSX_EVIDENCE_WORDS);
  set_bit(exec.data(), 0xF000 / 4);
  set_bit(disp.data(), 0xF000 / 4);
  set_bit(seg1.data(), 0xF000 / 4);
  set_bit(exec.data(), 0x10004 / 4);
  set_bit(disp.data(), 0x10004 / 4);
  set_bit(seg0.data(), 0x10004 / 4);
  set_bit(seg2.data(), 0x10004 / 4);
  set_bit(exec.data(), 0x11000 / 4);
  set_bit(exec.data(), 0x12FFC / 4);
  uint32_t pages[1] = {0};
  for (uint32_t p : {3u, 15u, 16u, 17u, 18u}) set_bit(pages, p);
  const CaptureView view{ram, sizeof ram, exec.data(), disp.data(), {seg0.data(), seg1.data(), seg2.data()},
                         pages, 1, 0x12000};
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"schema\": \"kelvantor overlay capture v3\",\n"
      "    \"load_addr\": \"0x8000F000\",\n"
      "    \"size\": 4100,\n"
      "    \"guard_bytes\": 4,\n"
      "    \"bytes_b64\": \"TWFu" + rep("AAAA", 1364) + "AAECAwQ=\",\n"
      "    \"executed_pcs\": [\"0x8000F000\"],\n"
      "    \"dispatch_entry_pcs\": [\"0x8000F000\"],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [\"0x8000F000\"], \"kseg1\": []},\n"
      "    \"function_entry_pcs\": [],\n"
      "    \"seeds\": [\"0x8000F000\"]\n"
      "  },\n"
      "  {\n"
      "    \"schema\": \"kelvantor overlay capture v3\",\n"
      "    \"load_addr\": \"0x80010000\",\n"
      "    \"size\": 8196,\n"
      "    \"guard_bytes\": 4,\n"
      "    \"bytes_b64\": \"AQIDBAAA" + rep("AAAA", 2730) + "\",\n"
      "    \"executed_pcs\": [\"0x80010004\", \"0x80011000\"],\n"
      "    \"dispatch_entry_pcs\": [\"0x80010004\"],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00010004\"], \"kseg0\": [], \"kseg1\": [\"0xA0010004\"]},\n"
      "    \"function_entry_pcs\": [],\n"
      "    \"seeds\": [\"0x80010004\"]\n"
      "  },\n"
      "  {\n"
      "    \"schema\": \"kelvantor overlay capture v3\",\n"
      "    \"load_addr\": \"0x80012000\",\n"
      "    \"size\": 4096,\n"
      "    \"guard_bytes\": 0,\n"
      "    \"bytes_b64\": \"" + rep("AAAA", 1365) + "AA==\",\n"
      "    \"executed_pcs\": [\"0x80012FFC\"],\n"
      "    \"dispatch_entry_pcs\": [],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [], \"kseg1\": []},\n"
      "    \"function_entry_pcs\": [],\n"
      "    \"seeds\": []\n"
      "  }\n"
      "]\n";
  EXPECT_EQ(overlay_capture_render(view), expected);

  // Without any executed page the file is still written, empty.
  uint32_t none[1] = {0};
  const CaptureView empty{ram, sizeof ram, exec.data(), disp.data(), {seg0.data(), seg1.data(), seg2.data()},
                          none, 1, 0x12000};
  EXPECT_EQ(overlay_capture_render(empty), "[\n\n]\n");
}

// A whole-RAM snapshot widens its page range by one page each side and marks
// only pages with executed words.
TEST_F(CaptureTest, SnapshotCopiesEvidenceAndWidensPages) {
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x5000 / 4);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x6010 / 4);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x8000 / 4);
  CaptureSnapshot *s = capture_snapshot_create(0x6000, 0x7000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->page_words, 16u);
  EXPECT_EQ(s->pages[0], (1u << 5) | (1u << 6)) << "pages 5..7 are looked at; page 8 lies outside";
  g_dirty_ram_exec_pc_bitmap[0x5000 / 128] = 0;
  EXPECT_NE(s->exec_pc[0x5000 / 128], 0u) << "the snapshot owns a copy";
  const uint64_t next = overlay_capture_next_sequence();
  EXPECT_EQ(next, s->sequence + 1);
  capture_snapshot_free(s);
}

// A snapshot copies only the pages its record covers, yet its capture file is
// the live one byte for byte: RAM of runs split at the floor, the guard word
// taken from an uncovered page, and the dispatch and segment planes. Later
// changes to RAM and evidence do not reach it.
TEST_F(CaptureTest, SnapshotRendersLikeTheLiveStateItWasTakenFrom) {
  uint8_t *ram = memory_get_ram_ptr();
  ASSERT_NE(ram, nullptr);
  std::vector<uint8_t> saved(ram + 0x96000, ram + 0x9C000);
  for (uint32_t i = 0x96000; i < 0x9C000; ++i) ram[i] = static_cast<uint8_t>(i * 7 + 3);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x97FFC / 4);  // page 0x97, below the floor
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98010 / 4);  // pages 0x98-0x99, above it
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x99FFC / 4);
  set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x98010 / 4);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[0], 0x98010 / 4);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[2], 0x98010 / 4);
  set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x99000 / 4);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[1], 0x99000 / 4);
  CaptureSnapshot *s = capture_snapshot_create(0x98000, 0x99000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pages[0x97 >> 5], (1u << (0x97 & 31)) | (1u << (0x98 & 31)) | (1u << (0x99 & 31)));
  const std::string live = overlay_capture_render(live_view({0x97, 0x98, 0x99}));
  EXPECT_NE(live.find("\"load_addr\": \"0x80097000\""), std::string::npos);
  EXPECT_NE(live.find("\"load_addr\": \"0x80098000\""), std::string::npos);
  EXPECT_NE(live.find("\"kseg1\": [\"0xA0098010\"]"), std::string::npos);
  // Changes after the snapshot: the guard word after page 0x99, the bytes of
  // page 0x98 and its evidence.
  ram[0x9A000] ^= 0xFF;
  ram[0x98100] ^= 0xFF;
  clear_evidence();
  EXPECT_EQ(overlay_capture_render(capture_snapshot_view(*s)), live);
  capture_snapshot_free(s);
  std::memcpy(ram + 0x96000, saved.data(), saved.size());
}

// Snapshots reuse the buffers of freed ones; what an earlier snapshot copied
// is gone from the next one, which still renders like the live state.
TEST_F(CaptureTest, SnapshotAfterAFreedOneHoldsNothingOfIt) {
  uint8_t *ram = memory_get_ram_ptr();
  ASSERT_NE(ram, nullptr);
  std::vector<uint8_t> saved(ram + 0x98000, ram + 0x99000);
  std::memset(ram + 0x98000, 0x5A, 0x1000);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98010 / 4);
  set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x98010 / 4);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[1], 0x98010 / 4);
  std::vector<CaptureSnapshot *> first;
  for (int i = 0; i < 4; ++i) first.push_back(capture_snapshot_create(0x98000, 0x99000));
  for (CaptureSnapshot *s : first) {
    ASSERT_NE(s, nullptr);
    capture_snapshot_free(s);
  }
  std::memcpy(ram + 0x98000, saved.data(), saved.size());
  clear_evidence();
  set_bit(g_dirty_ram_exec_pc_bitmap, 0xA0000 / 4);
  for (int i = 0; i < 4; ++i) {
    CaptureSnapshot *s = capture_snapshot_create(0xA0000, 0xA1000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->exec_pc[0x98010 / 128], 0u);
    EXPECT_EQ(s->dispatch_pc[0x98010 / 128], 0u);
    EXPECT_EQ(s->dispatch_seg[PSX_EVIDENCE_WORDS + 0x98010 / 128], 0u);
    EXPECT_EQ(s->ram[0x98800], 0u);
    EXPECT_EQ(s->pages[0x98 >> 5] & (1u << (0x98 & 31)), 0u);
    EXPECT_EQ(overlay_capture_render(capture_snapshot_view(*s)), overlay_capture_render(live_view({0xA0})));
    capture_snapshot_free(s);
  }
}

TEST_F(CaptureTest, CommitWritesLatestAndOneHistoryFilePerContent) {
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
  const CaptureView view = live_view({0x98});
  const std::string text = overlay_capture_render(view);
  const uint64_t sig = write_and_commit_snapshot(view, "snapshot", 1);
  EXPECT_EQ(sig, fnv(text));
  EXPECT_EQ(slurp(latest), text);
  EXPECT_EQ(write_and_commit_snapshot(view, "snapshot", 2), sig);
  EXPECT_EQ(history_files(), std::vector<std::string>{hex16(sig) + ".json"});
  EXPECT_EQ(slurp(latest.string() + ".d/" + hex16(sig) + ".json"), text);

  // A name taken by other bytes is skipped: the copy goes to "-1".
  fs::remove(latest.string() + ".d/" + hex16(sig) + ".json");
  spit(latest.string() + ".d/" + hex16(sig) + ".json", "other");
  EXPECT_EQ(write_and_commit_snapshot(view, "snapshot", 3), sig);
  EXPECT_EQ(slurp(latest.string() + ".d/" + hex16(sig) + "-1.json"), text);
}

// Snapshot 7 finishing after snapshot 8 does not replace the latest file.
TEST_F(CaptureTest, OlderSnapshotFinishingLateLeavesTheNewerLatest) {
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
  const std::string eight = overlay_capture_render(live_view({0x98}));
  const uint64_t s8 = write_and_commit_snapshot(live_view({0x98}), "snapshot", 8);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x99000 / 4);
  const uint64_t s7 = write_and_commit_snapshot(live_view({0x98, 0x99}), "snapshot", 7);
  ASSERT_NE(s7, 0u);
  ASSERT_NE(s7, s8);
  EXPECT_EQ(slurp(latest), eight);
  EXPECT_EQ(history_files().size(), 2u) << "both contents stay in the history";
  EXPECT_FALSE(fs::exists(latest.string() + "." + std::to_string(getpid()) + ".7.tmp"));
}

TEST_F(CaptureTest, UnwritableHistoryFolderStillReplacesTheLatestFile) {
  spit(latest.string() + ".d", "a file where the folder should be");
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
  const CaptureView view = live_view({0x98});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(write_and_commit_snapshot(view, "snapshot", 1), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kelvantor: ERROR: additive capture history write failed: " + latest.string() + ".d/"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[create the history temp file: errno "), std::string::npos) << err;
  EXPECT_EQ(slurp(latest), overlay_capture_render(view));
}

TEST_F(CaptureTest, FailedWriteNeverTouchesTheLatestFile) {
  spit(latest, "previous");
  // The temporary name is taken by a folder: the file cannot be created.
  fs::create_directories(latest.string() + "." + std::to_string(getpid()) + ".5.tmp");
  EXPECT_EQ(write_and_commit_snapshot(live_view({}), "snapshot", 5), 0u);
  EXPECT_EQ(slurp(latest), "previous");
  EXPECT_TRUE(history_files().empty());
}

TEST_F(CaptureTest, GameIdCleaning) {
  const struct {
    const char *in, *out;
  } cases[] = {{"SLUS 012.34", "SLUS_012_34"},
               {"", "UNKNOWN"},
               {nullptr, "UNKNOWN"},
               {"a-b/c\\d", "a-b_c_d"},
               {"0123456789012345678901234567890123456789012345678901234567890123456789",
                "012345678901234567890123456789012345678901234567890123456789012"}};
  for (const auto &c : cases) EXPECT_EQ(overlay_capture_clean_game_id(c.in), c.out) << (c.in ? c.in : "(null)");
}

// Durable history without a persist folder: version-1 lines with the
// minified snapshot, one per new signature; a missing final newline of the
// addendum is repaired first.
TEST_F(CaptureTest, AddendumVersionOneLines) {
  ::testing::internal::CaptureStdout();
  overlay_capture_configure_history(1, nullptr, "SLUS 012.34");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string addendum = (dir / "overlay_captures.addendum.jsonl").string();
  EXPECT_EQ(out, "kelvantor: durable overlay capture history enabled (" + addendum + ")\n");
  spit(addendum, "{\"earlier\":1}");  // no final newline
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
  const uint64_t sig = write_and_commit_snapshot(live_view({0x98}), "autocap", 1);
  ASSERT_NE(sig, 0u);
  EXPECT_EQ(write_and_commit_snapshot(live_view({0x98}), "autocap", 2), sig) << "same signature: no second line";
  const std::vector<std::string> lines = lines_of(slurp(addendum));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"earlier\":1}");
  const std::string prefix = "{\"schema\":\"kelvantor overlay capture addendum v1\",\"game\":\"SLUS_012_34\",\"session\":\"";
  ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("-p" + std::to_string(getpid()) + "\",\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"" +
                          hex16(sig) + "\",\"captures\":[{\"schema\":\"kelvantor overlay capture v3\",\"load_addr\":"
                                       "\"0x80098000\",\"size\":4100,"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("\"dispatch_entry_segments\":{\"kuseg\":[],\"kseg0\":[],\"kseg1\":[]},"
                          "\"function_entry_pcs\":[],\"seeds\":[]}]}"),
            std::string::npos);
  const std::string tail = "\"captures\":" + minified(overlay_capture_render(live_view({0x98}))) + "}";
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
}

// With a persist folder: an immutable copy and a version-2 line naming it;
// a failed copy falls back to a version-1 line.
TEST_F(CaptureTest, AddendumVersionTwoLinesAndImmutableCopies) {
  const fs::path persist = dir / "persist";
  fs::create_directories(persist);
  ::testing::internal::CaptureStdout();
  overlay_capture_configure_history(1, persist.c_str(), "GAME");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("; immutable dir=" + persist.string() + ")"),
            std::string::npos);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
  const CaptureView view = live_view({0x98});
  const uint64_t sig = write_and_commit_snapshot(view, "shutdown-or-manual", 1);
  ASSERT_NE(sig, 0u);
  std::vector<fs::path> copies;
  for (const auto &e : fs::directory_iterator(persist)) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  const std::string name = copies[0].filename().string();
  EXPECT_EQ(name.rfind("GAME_", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 27), "_0001_" + hex16(sig) + ".json");
  EXPECT_EQ(slurp(copies[0]), overlay_capture_render(view));
  const std::vector<std::string> lines = lines_of(slurp(dir / "overlay_captures.addendum.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("{\"schema\":\"kelvantor overlay capture addendum v2\",\"game\":\"GAME\",", 0), 0u);
  EXPECT_NE(lines[0].find("\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"" + hex16(sig) +
                          "\",\"snapshot\":\"" + copies[0].string() + "\"}"),
            std::string::npos)
      << lines[0];

  // The persist folder goes away: the copy fails, a v1 line stands in.
  fs::remove_all(persist);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x99000 / 4);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(write_and_commit_snapshot(live_view({0x98, 0x99}), "autocap", 2), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("kelvantor: failed to persist overlay capture snapshot"),
            std::string::npos);
  const std::vector<std::string> after = lines_of(slurp(dir / "overlay_captures.addendum.jsonl"));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].rfind("{\"schema\":\"kelvantor overlay capture addendum v1\",\"game\":\"GAME\",", 0), 0u);
  EXPECT_NE(after[1].find("\"sequence\":2,"), std::string::npos);
}

TEST_F(CaptureTest, PathLimitAndOutDir) {
  std::string ok_path = dir.string();
  while (ok_path.size() + 101 < 767) ok_path += "/" + std::string(100, 'a');
  ok_path += "/" + std::string(767 - ok_path.size() - 1, 'a');
  ASSERT_EQ(ok_path.size(), 767u);
  EXPECT_EQ(overlay_capture_set_path(ok_path.c_str()), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(overlay_capture_set_path((ok_path + "b").c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kelvantor: overlay capture path is too long (768 bytes)\n");
  EXPECT_EQ(overlay_capture_init(dir.c_str()), 1);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
  EXPECT_NE(write_and_commit_snapshot(live_view({0x98}), "snapshot", 1), 0u);
  EXPECT_TRUE(fs::exists(dir / "overlay_captures.json"));
  EXPECT_FALSE(fs::exists(ok_path));
}

// The block table: only after game start, identical blocks change nothing,
// a changed block replaces its row, the 4097th distinct block is ignored.
TEST_F(CaptureTest, DmaBlockTableAndRegionCrc) {
  const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  overlay_capture_set_enabled(1);
  overlay_capture_on_dma(0x98000, 8, a);
  EXPECT_EQ(overlay_capture_count(), 0) << "before the game started";
  EXPECT_EQ(overlay_capture_is_active(), 0);
  fntrace_mark_game_started();
  overlay_capture_on_dma(0x98000, 8, a);
  overlay_capture_on_dma(0x98000, 8, a);
  EXPECT_EQ(overlay_capture_count(), 1);
  overlay_capture_on_dma(0x98010, 8, b);
  EXPECT_EQ(overlay_capture_count(), 2);
  uint8_t expect[32] = {};
  std::memcpy(expect, a, 8);
  std::memcpy(expect + 16, b, 8);
  EXPECT_EQ(overlay_capture_get_region_crc(0x98000, 32), crc32_compute(expect, 32));
  overlay_capture_on_dma(0x98000, 8, b);  // a new load at the same address
  std::memcpy(expect, b, 8);
  EXPECT_EQ(overlay_capture_get_region_crc(0x98000, 32), crc32_compute(expect, 32));
  // A row that passes the buffer end is cut; a row below the start is left out.
  uint8_t cut[12] = {};
  std::memcpy(cut + 8, b, 4);
  EXPECT_EQ(overlay_capture_get_region_crc(0x98008, 12), crc32_compute(cut, 12));
  for (uint32_t i = 2; i < 4096; ++i) overlay_capture_on_dma(0x100000 + i * 16, 8, a);
  EXPECT_EQ(overlay_capture_count(), 4096);
  overlay_capture_on_dma(0x1F0000, 8, a);
  EXPECT_EQ(overlay_capture_count(), 4096);
}

TEST_F(CaptureTest, BeforeDmaPreservesThenClearsTheWindowsEvidence) {
  overlay_capture_set_active_for_tests(1);
  overlay_capture_set_enabled(1);
  overlay_capture_hold_writer_for_tests(1);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98010 / 4);
  set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x98010 / 4);
  set_bit(g_dirty_ram_dispatch_seg_bitmap[1], 0x98010 / 4);
  set_bit(g_dirty_ram_exec_pc_bitmap, 0xA0000 / 4);  // outside the window
  g_dirty_ram_exec_page_bitmap[0] = 0xFFFFFFFFu;
  g_dirty_ram_exec_page_bitmap[0x98 >> 5] |= 1u << (0x98 & 31);
  overlay_capture_before_dma(0x80098000u, 0x800);
  char report[512];
  ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
  EXPECT_STREQ(report,
               "{\"cap\": 64, \"queued\": 1, \"held_now\": 1, \"most_at_once\": 1, \"committed_at_cap\": 0, "
               "\"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, \"dropped\": 0, \"given_up_at_quit\": 0}");
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x98010 / 128], 0u);
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x98010 / 128], 0u);
  EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[1][0x98010 / 128], 0u);
  EXPECT_NE(g_dirty_ram_exec_pc_bitmap[0xA0000 / 128], 0u);
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x98 >> 5] & (1u << (0x98 & 31)), 0u);
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0xFFFFFFFFu) << "other pages keep their bits";
  // A window without executed words preserves nothing.
  overlay_capture_before_dma(0x80098000u, 0x800);
  ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
  EXPECT_NE(std::string(report).find("\"queued\": 1,"), std::string::npos);
  // Shutdown drains the queue into the store, then writes the final snapshot.
  ::testing::internal::CaptureStdout();
  overlay_capture_wait_pending();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("kelvantor: overlay capture: 1 outgoing snapshots queued "
                                                          "(most at once 1, cap 64), 0 committed on the emulation "
                                                          "thread at the cap, 0 dropped and 0 given up at quit"),
            std::string::npos);
  EXPECT_EQ(history_files().size(), 2u) << "the preserved window and the final whole-RAM snapshot";
  EXPECT_NE(slurp(latest).find("\"load_addr\": \"0x800A0000\""), std::string::npos) << "final snapshot is latest";
}

// With 64 snapshots held, a DMA over executed code writes on the emulation
// thread and counts in committed_at_cap.
TEST_F(CaptureTest, SixtyFourHeldSnapshotsCommitAtCap) {
  overlay_capture_set_active_for_tests(1);
  overlay_capture_set_enabled(1);
  overlay_capture_hold_writer_for_tests(1);
  for (int i = 0; i < 64; ++i) {
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
    overlay_capture_before_dma(0x98000, 4);
  }
  EXPECT_TRUE(history_files().empty()) << "the writer holds";
  set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 / 4);
  overlay_capture_before_dma(0x98000, 4);
  EXPECT_EQ(history_files().size(), 1u) << "written at once on this thread";
  char report[512];
  ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
  EXPECT_STREQ(report,
               "{\"cap\": 64, \"queued\": 64, \"held_now\": 64, \"most_at_once\": 64, \"committed_at_cap\": 1, "
               "\"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, \"dropped\": 0, \"given_up_at_quit\": 0}");
  char small[16];
  EXPECT_EQ(overlay_capture_queue_report_json(small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(overlay_capture_queue_report_json(nullptr, 100), -1);
  ::testing::internal::CaptureStdout();
  overlay_capture_wait_pending();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("64 outgoing snapshots queued (most at once 64, cap 64), 1 "
                                                          "committed on the emulation thread at the cap"),
            std::string::npos);
  ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
  EXPECT_NE(std::string(report).find("\"held_now\": 0,"), std::string::npos) << report;
}

}  // namespace
