// Save-state slots without a running machine: file names, the legacy-file
// migration, the request refusals reaching the on-screen display, the save
// deferral on an injected clock, the status text, slot transfers, thumbnails,
// and the host's hooks (toasts, the input guard, the resets, the disc mount).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "app/runtime_resolve.h"
#include "core/cpu_state.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/boot_state_replace.h"
#include "host/savestate_hooks.h"
#include "host/sw_present.h"
#include "netplay/netplay_rb.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/state_machine_support.h"
#include "support/machine_harness.h"
#include "support/resume_pc_cases.h"
#include "ui_ingame/host_osd.h"

namespace {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
namespace sst = KelvantorV4::savestate_test;
namespace osd = KelvantorV4::host_osd;
namespace hooks = KelvantorV4::savestate_hooks;
using kelvantor::test::kRam2M;
using kelvantor::test::kResumePcCases;

constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;

uint32_t s_osd_now = 1000;
uint32_t osd_now() { return s_osd_now; }
uint64_t s_clock = 5000;
uint64_t fake_clock() { return s_clock; }
bool refuse_all(uint32_t) { return false; }

void write_file(const fs::path &p, const std::string &bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A snapshot header (first 12 bytes) with `bios` as its BIOS checksum.
std::string pst_header(uint32_t bios) {
  std::string h(36, '\0');
  const uint32_t words[3] = {BOOT_STATE_MAGIC, BOOT_STATE_VERSION, bios};
  std::memcpy(h.data(), words, sizeof words);
  return h;
}

class Slots : public ::testing::Test {
 protected:
  st::TempDir dir;
  void SetUp() override {
    app_install_process_hooks();
    sst::reset();
    sst::set_clock(fake_clock);
    osd::reset_for_tests();
    osd::set_clock(osd_now);
    s_osd_now = 1000;
    s_clock = 5000;
  }
  void TearDown() override {
    sst::reset();
    sst::set_clock(nullptr);
    sst::set_pc_filter(nullptr);
    osd::set_clock(nullptr);
    osd::reset_for_tests();
    psx_hle_scheduler_set_default(0);
  }
  fs::path root() const { return dir.path; }
  std::string path(int slot) {
    char buffer[SAVESTATE_PATH_MAX];
    return savestate_slot_path(slot, buffer, sizeof buffer) ? std::string(buffer) : std::string();
  }
};

TEST_F(Slots, NamesCarryBiosFolderEntryDiscAndContentTokens) {
  EXPECT_EQ(path(0), "") << "no name before configuration";
  savestate_configure((root().string() + "//").c_str(), kBios, kEntry, "openbios", 0);
  EXPECT_EQ(std::string(savestate_root_dir()), root().string());
  EXPECT_TRUE(fs::is_directory(root() / "openbios"));
  const std::string folder = (root() / "openbios").string();
  EXPECT_EQ(path(3), folder + "/state_80010000_slot03.pst");
  EXPECT_EQ(path(12), folder + "/state_80010000_quick.pst");
  EXPECT_EQ(path(13), "");
  EXPECT_EQ(path(-1), "");
  savestate_set_disc_scope(2);
  EXPECT_EQ(path(0), folder + "/state_80010000_disc2_slot00.pst");
  const std::string plan(64, 'a');
  EXPECT_TRUE(savestate_set_content_scope(plan.c_str()));
  EXPECT_EQ(path(11), folder + "/state_80010000_disc2_mods_" + plan + "_slot11.pst");
  // 63 hex digits, upper case, or anything else: no name at all.
  for (const std::string bad : {std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'g')}) {
    EXPECT_FALSE(savestate_set_content_scope(bad.c_str()));
    EXPECT_EQ(path(0), "") << bad;
  }
  EXPECT_TRUE(savestate_set_content_scope(nullptr));
  EXPECT_EQ(path(0), folder + "/state_80010000_disc2_slot00.pst");
}

TEST_F(Slots, MigrationSortsLegacyStatesByBiosOnceAndKeepsDiscNames) {
  constexpr uint32_t kWordSum = 0x0BADF00Du;
  write_file(root() / "state_80010000_slot00.pst", pst_header(kWordSum) + "open");
  write_file(root() / "state_8001_slot01.pst", pst_header(0x11111111u) + "other");
  write_file(root() / "state_80010000_disc1_slot00.pst", pst_header(kWordSum) + "disc");
  write_file(root() / "notes.txt", "x");
  testing::internal::CaptureStdout();
  savestate_configure(root().c_str(), kBios, kEntry, "scph1001", kWordSum);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(root() / ".pst_bios_isolated"), "kelvantor-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
  EXPECT_NE(out.find("kelvantor: savestate BIOS isolate — migrated 2 legacy .pst (skipped 0) under " + root().string() +
                     "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(root() / "openbios" / "state_80010000_slot00.pst"), pst_header(kWordSum) + "open");
  EXPECT_EQ(read_file(root() / "scph1001" / "state_8001_slot01.pst"), pst_header(0x11111111u) + "other");
  EXPECT_TRUE(fs::exists(root() / "state_80010000_disc1_slot00.pst"));
  EXPECT_TRUE(fs::exists(root() / "notes.txt"));
  EXPECT_FALSE(fs::exists(root() / ".pst_bios_isolated.tmp"));
  // With the marker present, nothing moves again.
  write_file(root() / "state_80010000_slot02.pst", pst_header(kWordSum));
  savestate_configure(root().c_str(), kBios, kEntry, "scph1001", kWordSum);
  EXPECT_TRUE(fs::exists(root() / "state_80010000_slot02.pst"));
}

TEST_F(Slots, AnExistingTargetIsSkippedAndAnEmptyRootStillGetsItsMarker) {
  write_file(root() / "a" / "state_1_slot00.pst", "new");
  write_file(root() / "a" / "scph1001" / "state_1_slot00.pst", "kept");
  savestate_configure((root() / "a").c_str(), kBios, kEntry, "scph1001", 0);
  EXPECT_EQ(read_file(root() / "a" / ".pst_bios_isolated"), "kelvantor-pst-bios-isolated-v1\nmoved=0\nskipped=1\n");
  EXPECT_EQ(read_file(root() / "a" / "scph1001" / "state_1_slot00.pst"), "kept");
  savestate_configure((root() / "b").c_str(), kBios, kEntry, "scph1001", 0);
  EXPECT_EQ(read_file(root() / "b" / ".pst_bios_isolated"), "kelvantor-pst-bios-isolated-v1\nmoved=0\nskipped=0\n");
}

// Every refusal: its text on standard error, at the refused callback and then
// as a 3000 ms toast; nothing becomes pending.
TEST_F(Slots, RefusalsReachTheDisplayAndLeaveNothingPending) {
  struct Case {
    const char *name;
    void (*setup)(const char *root);
    bool load;
    int slot;
    const char *toast;  // null: refused without a message
  };
  const Case cases[] = {
      {"not configured save", [](const char *) {}, false, 3, "Save states are not available yet"},
      {"not configured load", [](const char *) {}, true, 3, "Save states are not available yet"},
      {"invalid content plan",
       [](const char *r) {
         savestate_configure(r, kBios, kEntry, "openbios", 0);
         savestate_set_content_scope(std::string(63, 'a').c_str());
       },
       false, 3, "Save states require a verified content plan"},
      {"title blocked",
       [](const char *r) {
         savestate_configure(r, kBios, kEntry, "openbios", 0);
         savestate_set_title_blocked(1);
       },
       true, 3, "Save states are unavailable in this game mode"},
      {"legacy scheduler load",
       [](const char *r) {
         savestate_configure(r, kBios, kEntry, "openbios", 0);
         psx_hle_scheduler_set_default(0);
       },
       true, 3, "Cannot load: this run uses the legacy thread scheduler"},
      {"slot 13", [](const char *r) { savestate_configure(r, kBios, kEntry, "openbios", 0); }, false, 13, nullptr},
      {"slot -1", [](const char *r) { savestate_configure(r, kBios, kEntry, "openbios", 0); }, true, -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sst::reset();
    osd::reset_for_tests();
    c.setup(dir.path.c_str());
    testing::internal::CaptureStderr();
    const int accepted = c.load ? savestate_request_load(c.slot) : savestate_request_save(c.slot);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(savestate_pending(), 0);
    if (c.toast) {
      EXPECT_STREQ(osd::toast_text(), c.toast);
      EXPECT_EQ(osd::toast_expire_ms(), s_osd_now + 3000);
      EXPECT_NE(err.find("savestate: "), std::string::npos) << err;
    } else {
      EXPECT_STREQ(osd::toast_text(), "");
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(Slots, AcceptedRequestsAreReportedInTheStatusAndCancelledByATitleBlock) {
  savestate_configure(root().c_str(), kBios, kEntry, "openbios", 0);
  char json[512];
  ASSERT_TRUE(savestate_status_json(json, sizeof json));
  EXPECT_STREQ(json,
               "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":0,\"polls\":0,"
               "\"wait\":\"\"");
  ASSERT_TRUE(savestate_request_save(5));
  EXPECT_EQ(g_psx_savestate_pending, 1u);
  ASSERT_TRUE(savestate_status_json(json, sizeof json));
  EXPECT_STREQ(json,
               "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":5,\"polls\":0,"
               "\"wait\":\"boundary\"");
  savestate_set_title_blocked(1);
  EXPECT_EQ(g_psx_savestate_pending, 0u);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_save_failed(), 0);
  // A changed content plan cancels a pending load the same way.
  savestate_set_title_blocked(0);
  psx_hle_scheduler_set_default(1);
  ASSERT_TRUE(savestate_request_load(2));
  savestate_set_content_scope(std::string(64, 'b').c_str());
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  // A tiny buffer is refused rather than cut.
  EXPECT_FALSE(savestate_status_json(json, 20));
}

// No acceptable resume PC: the deferring line once, then after 2000 ms of the
// injected clock the failure line and the failed-save toast.
TEST_F(Slots, ASaveWithoutASafeResumePcIsDeferredThenFails) {
  savestate_configure(root().c_str(), kBios, kEntry, "openbios", 0);
  sst::set_pc_filter(refuse_all);
  CPUState cpu{};
  cpu.pc = 0x80010040u;
  cpu.gpr[31] = 0x80010080u;
  ASSERT_TRUE(savestate_request_save(3));
  testing::internal::CaptureStderr();
  savestate_poll(&cpu, 0x80010040u);
  s_clock += 1000;
  savestate_poll(&cpu, 0x80010040u);
  s_clock += 999;
  savestate_poll(&cpu, 0x80010040u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(savestate_pending(), 1);
  const std::string deferring = "savestate: deferring slot 3 — no safe resume PC (hint=0x80010040 cpu=0x80010040 ";
  EXPECT_EQ(err.find(deferring), 0u) << err;
  EXPECT_EQ(err.find(deferring, 1), std::string::npos) << "printed once: " << err;
  EXPECT_NE(err.find(" ra=0x80010080 "), std::string::npos) << err;
  EXPECT_EQ(err.find("SAVE FAILED"), std::string::npos);
  EXPECT_STREQ(osd::toast_text(), "");
  s_clock += 1;
  testing::internal::CaptureStderr();
  savestate_poll(&cpu, 0x80010040u);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("savestate: SAVE FAILED slot 3 — no safe resume PC (hint=0x80010040"), 0u) << err;
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_STREQ(osd::toast_text(), "Save failed slot 4");
  EXPECT_EQ(osd::toast_expire_ms(), s_osd_now + 2000);
  SavestateStatus status{};
  savestate_get_status(&status);
  EXPECT_EQ(status.generation, 1u);
  EXPECT_EQ(status.last_ok, 0u);
  EXPECT_EQ(status.last_slot, 3u);
  EXPECT_FALSE(fs::exists(path(3)));
}

TEST_F(Slots, ResumePcCandidatesAreTakenInOrderAndVectorsNeverWin) {
  CPUState cpu{};
  cpu.pc = 0x80000080u;  // an exception vector
  cpu.gpr[31] = 0x80010104u;
  EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010002u), 0x80010104u) << "misaligned hint, vector PC";
  EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010010u), 0x80010010u);
  for (uint32_t pc : {0u, 0x80000000u, 0x80000080u, 0xBFC00180u, 0x80010001u}) EXPECT_FALSE(savestate_resume_pc_ok(pc));
  EXPECT_TRUE(savestate_resume_pc_ok(0x80010010u));
  sst::set_pc_filter(refuse_all);
  EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80010010u), 0u);
}

// Slots and rewind resume by the rollback core's rule: the same PCs pass as
// candidates, as a restored machine's PC and as the save rule's PC, and the
// rollback core's sticky PC is one of their candidates.
TEST_F(Slots, ResumePcsFollowTheRollbackRule) {
  const uint32_t ram = g_psx_ram_size;
  psx_irq_clear_resume_latches();
  for (const auto &c : kResumePcCases) {
    g_psx_ram_size = c.ram;
    SCOPED_TRACE(testing::Message() << std::hex << "pc=0x" << c.pc << " ram=0x" << c.ram);
    EXPECT_EQ(savestate_resume_pc_ok(c.pc), c.ok);
    CPUState cpu{};
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, c.pc), c.ok ? c.pc : 0u);
    cpu.pc = c.pc;
    EXPECT_EQ(savestate_snapshot_pc(&cpu, 0), c.ok ? c.pc : 0u);
  }
  g_psx_ram_size = kRam2M;
  np_rb::clear_sticky_bb_pc();
  note_good_bb_pc(0x8006CD54u);
  CPUState cpu{};
  cpu.gpr[31] = 0x80000080u;
  EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80200000u), 0x8006CDA0u) << "the sticky PC, in canonical form";
  np_rb::clear_sticky_bb_pc();
  EXPECT_EQ(savestate_resolve_resume_pc(&cpu, 0x80200000u), 0u);
  g_psx_ram_size = ram;
}

TEST_F(Slots, SlotTransfersReplaceWholeFilesAndAFailedOneKeepsTheSave) {
  savestate_configure(root().c_str(), kBios, kEntry, "openbios", 0);
  const std::string target = path(4);
  const std::vector<uint8_t> first(1000, 0x11), second(2000, 0x22);
  ASSERT_TRUE(savestate_write_slot(4, first.data(), first.size()));
  uint8_t *data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(savestate_read_slot(4, &data, &size));
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), first);
  std::free(data);
  boot_state_replace_fail_next_for_tests(1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savestate_write_slot(4, second.data(), second.size()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: write_slot flush/close('" + target + "') failed: "), std::string::npos) << err;
  EXPECT_EQ(read_file(target), std::string(first.begin(), first.end()));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savestate_write_slot(13, second.data(), second.size()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=13 failed (not configured / bad slot)"),
            std::string::npos);
  // A missing or empty slot is neither read nor listed.
  write_file(path(5), "");
  EXPECT_FALSE(savestate_read_slot(5, &data, &size));
  EXPECT_FALSE(savestate_slot_exists(5));
  EXPECT_TRUE(savestate_slot_exists(4));
  char message[64];
  EXPECT_FALSE(savestate_slot_compatible(6, message, sizeof message));
  EXPECT_STREQ(message, "missing");
}

TEST_F(Slots, ThumbnailsAreReadOnlyWhenWholeAndOfTheirOneSize) {
  savestate_configure(root().c_str(), kBios, kEntry, "openbios", 0);
  ASSERT_TRUE(savestate_capture_thumb(2));
  std::string thumb = read_file(fs::path(path(2)).replace_extension(".thumb"));
  ASSERT_EQ(thumb.size(), 12u + 128 * 96 * 4);
  EXPECT_EQ(thumb.substr(0, 4), "PSTH");
  std::vector<uint32_t> pixels(128 * 96);
  EXPECT_TRUE(savestate_read_thumb(2, pixels.data(), 128, 96));
  EXPECT_FALSE(savestate_read_thumb(2, pixels.data(), 64, 96));
  const fs::path p = fs::path(path(2)).replace_extension(".thumb");
  struct Bad {
    const char *name;
    std::string bytes;
  };
  std::string wrong_size = thumb;
  wrong_size[4] = 64;
  std::string wrong_magic = thumb;
  wrong_magic[0] = 'X';
  for (const Bad &b : {Bad{"truncated", thumb.substr(0, thumb.size() - 1)}, Bad{"width", wrong_size},
                       Bad{"magic", wrong_magic}, Bad{"longer", thumb + "x"}}) {
    write_file(p, b.bytes);
    EXPECT_FALSE(savestate_read_thumb(2, pixels.data(), 128, 96)) << b.name;
  }
}

// Two discs: a slot saved only on disc 2 is listed while disc 1 is mounted;
// its name stays the current disc's for new saves.
TEST_F(Slots, ASlotSavedOnlyOnTheOtherDiscIsListed) {
  const std::vector<std::string> roster = g_disc_metadata_roster;
  g_disc_metadata_roster = {(root() / "missing1.cue").string()};  // disc 2 is not in the roster
  savestate_configure(root().c_str(), kBios, kEntry, "openbios", 0);
  const int discs[] = {1, 2};
  savestate_set_disc_roster(discs, 2);
  savestate_set_disc_scope(2);
  const std::string on_disc2 = path(3);
  savestate_set_disc_scope(1);
  EXPECT_FALSE(savestate_slot_exists(3));
  write_file(on_disc2, "state bytes");
  EXPECT_EQ(savestate_slot_disc(3), 2);
  EXPECT_TRUE(savestate_slot_exists(3));
  EXPECT_EQ(path(3), (root() / "openbios" / "state_80010000_disc1_slot03.pst").string());
  g_disc_metadata_roster = roster;
}

// --- Host hooks ---

TEST(SavestateHooks, NotificationsShowTheirToastsAndLoadsArmTheGuard) {
  osd::reset_for_tests();
  osd::set_clock(osd_now);
  static uint32_t tick = 50000;
  hooks::set_tick([] { return tick; });
  struct Case {
    int op, slot, ok;
    const char *text;
    bool guard;
  };
  const Case cases[] = {
      {0, 12, 1, "Quick saved", false}, {0, 12, 0, "Quick save failed", false},
      {1, 12, 1, "Quick loaded", true}, {1, 12, 0, "Quick load failed", false},
      {0, 3, 1, "Saved slot 4", false}, {0, 3, 0, "Save failed slot 4", false},
      {1, 0, 1, "Loaded slot 1", true}, {1, 11, 0, "Load failed slot 12", false},
  };
  for (const Case &c : cases) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    psx_frontend_on_savestate_notify(c.op, c.slot, c.ok);
    EXPECT_STREQ(osd::toast_text(), c.text);
    EXPECT_EQ(osd::toast_expire_ms(), s_osd_now + 2000) << c.text;
    EXPECT_EQ(g_savestate_input_guard_min_until, c.guard ? tick + 90 : 0u) << c.text;
    EXPECT_EQ(g_savestate_input_guard_max_until, c.guard ? tick + 700 : 0u) << c.text;
  }
  psx_frontend_on_savestate_refused(1, 3, "Slot 4 needs disc 2: its image was not found");
  EXPECT_STREQ(osd::toast_text(), "Slot 4 needs disc 2: its image was not found");
  EXPECT_EQ(osd::toast_expire_ms(), s_osd_now + 3000);
  hooks::set_tick(nullptr);
  osd::set_clock(nullptr);
  osd::reset_for_tests();
}

// The guard holds everything for 90 ms, then only while a confirming input
// is held, and never past 700 ms.
TEST(SavestateHooks, TheInputGuardHoldsBetweenNinetyAndSevenHundredMs) {
  static uint32_t tick = 0;
  static bool held = false;
  hooks::set_tick([] { return tick; });
  hooks::set_input_held([] { return held; });
  struct Case {
    uint32_t after;
    bool held, active;
  };
  const Case cases[] = {
      {0, false, true}, {89, false, true}, {90, false, false},  // released at 90: ends at once
      {0, true, true},  {90, true, true},  {699, true, true},  {700, true, false},
  };
  const uint32_t base = 0xFFFFFF00u;  // the tick wraps during the guard
  bool armed = false;
  for (const Case &c : cases) {
    if (!armed) {
      tick = base;
      savestate_input_guard_arm();
      armed = true;
    }
    tick = base + c.after;
    held = c.held;
    EXPECT_EQ(savestate_input_guard_active(), c.active) << c.after << " held=" << c.held;
    if (!c.active) {
      EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
      armed = false;
    }
  }
  EXPECT_FALSE(savestate_input_guard_active()) << "off once ended";
  hooks::set_tick(nullptr);
  hooks::set_input_held(nullptr);
}

TEST(SavestateHooks, TheAfterLoadResetRunsAndARollbackKeepsBlankFrameFlagsWithoutAMovie) {
  s_force_present_after_load = false;
  s_disabled_frame_presented = true;
  const uint64_t before = hooks::loaded_resets();
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(hooks::loaded_resets(), before + 1);
  EXPECT_TRUE(s_force_present_after_load);
  EXPECT_FALSE(s_disabled_frame_presented);
  s_force_present_after_load = false;
  s_disabled_frame_presented = true;
  const uint64_t rb = hooks::rollback_resets();
  psx_frontend_on_rb_snap_loaded();
  EXPECT_EQ(hooks::rollback_resets(), rb + 1);
  EXPECT_FALSE(s_force_present_after_load) << "no movie: the flags stay";
  EXPECT_TRUE(s_disabled_frame_presented);
}

TEST(SavestateHooks, MountRefusalsNameTheirReason) {
  st::TempDir dir;
  const auto roster = g_disc_metadata_roster;
  const auto serials = g_route_disc_serials;
  const auto program = g_program_discs;
  const std::string other_game = kelvantor::test::test_disc_image("machine_scene");
  ASSERT_FALSE(other_game.empty());
  struct Case {
    const char *name;
    std::vector<std::string> roster, serials;
    std::vector<int32_t> program;
    int disc;
    const char *reason;
  };
  const std::string missing = dir.path + "/gone.cue";
  const Case cases[] = {
      {"disc 3 of two", {other_game, other_game}, {}, {}, 3, "it is not a disc of this game"},
      {"disc 0", {other_game, other_game}, {}, {}, 0, "it is not a disc of this game"},
      {"program covers disc 1", {other_game, other_game}, {}, {1}, 2, "it is not a disc of this game"},
      {"another game's image",
       {other_game, other_game},
       {"SLUS-00001", "SLUS-00002"},
       {},
       2,
       "the image at its path is not that disc (SLUS-00002)"},
      {"missing, no serial", {other_game, missing}, {}, {}, 2, "its image was not found"},
      {"missing, serial",
       {other_game, missing},
       {"SLUS-00001", "SLUS-00002"},
       {},
       2,
       "its image (SLUS-00002) was not found"},
  };
  for (const Case &c : cases) {
    g_disc_metadata_roster = c.roster;
    g_route_disc_serials = c.serials;
    g_program_discs = c.program;
    char reason[200] = "stale";
    EXPECT_EQ(psx_frontend_savestate_mount_disc(c.disc, reason, sizeof reason), 0) << c.name;
    EXPECT_STREQ(reason, c.reason) << c.name;
  }
  g_disc_metadata_roster = roster;
  g_route_disc_serials = serials;
  g_program_discs = program;
}

}  // namespace
