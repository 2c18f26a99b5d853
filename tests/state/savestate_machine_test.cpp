// Save-state slots on a running machine (state_churn): bad slot files are
// refused with their reason and change neither the machine nor the file; a
// save whose rename fails keeps the previous slot; a slot of another disc
// whose disc cannot be mounted is refused with the disc's reason; the disc
// mount for a state and the image it remembers; the load trace before a
// load is applied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "app/runtime_resolve.h"
#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/scheduler.h"
#include "debug/boot_state_replace.h"
#include "gpu/gpu.h"
#include "host/savestate_hooks.h"
#include "kelvantor_openbios.h"
#include "netplay/netplay_digest.h"
#include "state/savestate.h"
#include "state/state_machine_support.h"
#include "support/machine_harness.h"
#include "support/resume_pc_cases.h"
#include "support/trace_text.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"
#include "ui_ingame/host_osd.h"

namespace savestate_machine_test {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
namespace osd = KelvantorV4::host_osd;
using kelvantor::test::MachineHarness;
using kelvantor::test::kResumePcCases;
using kelvantor::test::test_disc_image;

using kelvantor::test::slurp;
void put(const std::string &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

uint32_t get32(const std::string &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void set32(std::string &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A byte in the middle of the largest compressed section's payload.
size_t compressed_byte(const std::string &b) {
  size_t pos = BOOT_STATE_HEADER_BYTES, best = 0, best_len = 0;
  for (uint32_t i = 0, n = get32(b, 28); i < n && pos + 16 <= b.size(); ++i) {
    uint64_t len;
    std::memcpy(&len, b.data() + pos + 8, 8);
    if (get32(b, pos + 4) == 1 && len > best_len) {
      best_len = len;
      best = pos + 16 + len / 2;
    }
    pos += 16 + len;
  }
  return best;
}

class SlotMachine : public ::testing::Test {
 protected:
  st::TempDir dir;
  std::unique_ptr<MachineHarness> m;
  void SetUp() override {
    app_install_process_hooks();
    KelvantorV4::savestate_test::reset();
    osd::reset_for_tests();
    psx_hle_scheduler_set_default(1);
    const std::string disc = test_disc_image("state_churn");
    ASSERT_FALSE(disc.empty());
    m = std::make_unique<MachineHarness>(disc);
    // Frame 120: the drive may be inside a burst; the tests below that must
    // repeat a run exactly restore the way a rollback does.
    ASSERT_FALSE(m->run_frames(120).ended) << m->tty();
    ASSERT_TRUE(st::run_to_safe_point(*m)) << m->tty();
    savestate_configure(dir.path.c_str(), st::bios_checksum(), st::kEntry, "openbios", KV_OPENBIOS_WORDSUM);
  }
  void TearDown() override {
    KelvantorV4::savestate_test::reset();
    osd::reset_for_tests();
    psx_hle_scheduler_set_default(0);
  }
  std::string slot_path(int slot) {
    char p[SAVESTATE_PATH_MAX];
    return savestate_slot_path(slot, p, sizeof p) ? p : "";
  }
  // A save or load at the paused safe point, as the interrupt check does it.
  std::string poll() {
    testing::internal::CaptureStderr();
    savestate_poll(&m->cpu(), m->boundary_pc());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(SlotMachine, BadSlotFilesAreRefusedWithTheirReasonAndChangeNothing) {
  ASSERT_TRUE(savestate_request_save(3));
  ASSERT_NE(poll().find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos);
  const std::string good = slurp(slot_path(3));
  ASSERT_GT(good.size(), 1000u);
  // Where the machine is now, and how it goes on from here.
  CPUState at = st::at_boundary(*m);
  uint8_t *data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(boot_state_save_buffer_raw(&at, st::bios_checksum(), st::kEntry, &data, &size));
  const std::vector<uint8_t> here = st::adopt(data, size);
  const std::vector<std::string> reference = st::frame_digests(*m, 20);
  ASSERT_TRUE(st::load_form(*m, "raw", here, "", st::Resume::exact));

  std::string flipped = good;
  const size_t at_byte = compressed_byte(good);
  ASSERT_GT(at_byte, 0u);
  flipped[at_byte] = char(flipped[at_byte] ^ 0x5A);
  std::string other_bios = good, other_codegen = good;
  set32(other_bios, 8, get32(good, 8) ^ 1u);
  set32(other_codegen, 16, get32(good, 16) ^ 1u);
  struct Case {
    const char *name;
    std::string bytes;
    const char *reason;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "boot_state: "},
      {"flipped byte in a compressed section", flipped, "boot_state: "},
      {"another BIOS checksum", other_bios, "savestate: slot 3 refused: bios="},
      {"another code-generation hash", other_codegen, "savestate: slot 3 refused: codegen_hash="},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    put(slot_path(3), c.bytes);
    osd::reset_for_tests();
    ASSERT_TRUE(savestate_request_load(3));
    const std::string err = poll();
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(err.find("LOADED"), std::string::npos) << err;
    EXPECT_STREQ(osd::toast_text(), "Load failed slot 4");
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(slurp(slot_path(3)), c.bytes) << "the file is unchanged";
  }
  EXPECT_EQ(st::frame_digests(*m, 20), reference) << "the machine runs on as if nothing was tried";
}

// A slot file resumes only at a PC the rollback core's rule passes: a
// refused one goes through the whole load request and changes nothing; an
// accepted one passes the slot's checked load (the poll's own load would
// resume the guest through the scheduler, which this test does not run).
TEST_F(SlotMachine, ASlotLoadsOnlyAtAPcTheResumeRulePasses) {
  const CPUState here = st::at_boundary(*m);
  int refused = 0, accepted = 0;
  for (const auto &c : kResumePcCases) {
    if (c.ram != g_psx_ram_size) continue;
    SCOPED_TRACE(testing::Message() << std::hex << "pc=0x" << c.pc);
    CPUState at = here;
    at.pc = c.pc;
    const std::string path = slot_path(3);
    ASSERT_TRUE(boot_state_save(&at, st::bios_checksum(), st::kEntry, path.c_str()));
    m->cpu() = here;
    if (c.ok) {
      ++accepted;
      uint32_t pc = 0;
      ASSERT_TRUE(boot_state_peek_cpu_pc(path.c_str(), &pc));
      EXPECT_EQ(pc, c.pc);
      EXPECT_TRUE(boot_state_load_checked(path.c_str(), st::bios_checksum(), st::kEntry, &m->cpu(),
                                          savestate_resume_pc_ok));
      EXPECT_EQ(m->cpu().pc, c.pc);
      continue;
    }
    ++refused;
    osd::reset_for_tests();
    ASSERT_TRUE(savestate_request_load(3));
    const std::string err = poll();
    EXPECT_NE(err.find("savestate: slot 3 refused: no usable resume PC in "), std::string::npos) << err;
    EXPECT_EQ(err.find("LOADED"), std::string::npos) << err;
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(m->cpu().pc, here.pc) << "a refused load leaves the machine";
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST_F(SlotMachine, ASaveWhoseRenameFailsKeepsThePreviousSlot) {
  ASSERT_TRUE(savestate_request_save(3));
  ASSERT_NE(poll().find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos);
  const std::string before = slurp(slot_path(3));
  ASSERT_FALSE(m->run_frames(5).ended);
  ASSERT_TRUE(st::run_to_safe_point(*m));
  boot_state_replace_fail_next_for_tests(1);
  ASSERT_TRUE(savestate_request_save(3));
  const std::string err = poll();
  boot_state_replace_fail_next_for_tests(0);
  EXPECT_NE(err.find("savestate: SAVE FAILED slot 3 @ pc=0x"), std::string::npos) << err;
  EXPECT_STREQ(osd::toast_text(), "Save failed slot 4");
  EXPECT_EQ(slurp(slot_path(3)), before);
  for (const auto &e : fs::directory_iterator(savestate_dir())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Two discs: slot 3 saved on disc 2 while disc 1 is mounted. Without disc 2's
// image the load is refused with the disc's reason and the machine and disc
// stay as they were.
TEST_F(SlotMachine, ALoadNeedingAnUnmountableDiscIsRefusedWithItsReason) {
  const auto roster = g_disc_metadata_roster;
  g_disc_metadata_roster = {test_disc_image("state_churn"), dir.path + "/disc2.cue"};
  const int discs[] = {1, 2};
  savestate_set_disc_roster(discs, 2);
  savestate_set_disc_scope(2);
  ASSERT_TRUE(savestate_request_save(3));
  ASSERT_NE(poll().find("SAVED slot 3"), std::string::npos);
  savestate_set_disc_scope(1);
  ASSERT_TRUE(savestate_slot_exists(3));
  const std::string digest = st::digest(*m);
  ASSERT_TRUE(savestate_request_load(3));
  const std::string err = poll();
  EXPECT_NE(err.find("savestate: Slot 4 needs disc 2: its image was not found"), std::string::npos) << err;
  EXPECT_STREQ(osd::toast_text(), "Slot 4 needs disc 2: its image was not found");
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(st::digest(*m), digest);
  EXPECT_TRUE(cdrom_has_disc());
  EXPECT_EQ(savestate_disc_scope(), 1);
  g_disc_metadata_roster = roster;
}

// The mount for a state: disc 2 found through the roster, mounted, noted and
// remembered; the next mount of disc 2 tries the remembered image first.
TEST_F(SlotMachine, TheDiscOfAStateIsMountedAndItsImageRemembered) {
  const auto roster = g_disc_metadata_roster;
  const auto remembered = g_session_disc_images;
  g_session_disc_images.clear();
  const std::string disc2 = dir.path + "/disc2.cue";
  const std::string source = test_disc_image("machine_scene");
  fs::copy_file(source, disc2);
  // The cue's track file, beside the copy.
  for (const auto &e : fs::directory_iterator(fs::path(source).parent_path()))
    if (e.path().extension() == ".bin") fs::copy_file(e.path(), fs::path(dir.path) / e.path().filename());
  g_disc_metadata_roster = {test_disc_image("state_churn"), disc2};
  char reason[200] = "";
  ASSERT_EQ(psx_frontend_savestate_mount_disc(2, reason, sizeof reason), 1) << reason;
  testing::internal::CaptureStdout();
  psx_frontend_savestate_mount_result(2, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: disc 2 mounted for a save state ("), std::string::npos) << out;
  ASSERT_EQ(g_session_disc_images.count(2), 1u);
  // The roster entry goes away; the remembered image still mounts.
  g_disc_metadata_roster[1] = dir.path + "/gone.cue";
  ASSERT_EQ(psx_frontend_savestate_mount_disc(2, reason, sizeof reason), 1) << reason;
  psx_frontend_savestate_mount_result(2, 0);
  EXPECT_TRUE(cdrom_has_disc());
  g_disc_metadata_roster = roster;
  g_session_disc_images = remembered;
}

// The trace line a load at this point writes, its generation left out
// ("savestate: load_trace gen=" and the number precede it).
// The load takes its rollback copy first, which brings the devices up to the
// CPU's cycle; the digests are those of the machine caught up.
std::string trace_tail(const char *stage, const char *source, int slot, const CPUState &cpu) {
  psx_devices_service_to_now();
  uint32_t p[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(&cpu, p);
  char line[400];
  std::snprintf(line, sizeof line,
                " stage=%s source=%s slot=%d sim=0 pc=%08x core=%08x cpu=%08x clk=%08x timers=%08x ram=%08x "
                "dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                stage, source, slot, cpu.pc, p[NETPLAY_CORE_CORE], p[NETPLAY_CORE_CPU], p[NETPLAY_CORE_CLK],
                p[NETPLAY_CORE_TIM], p[NETPLAY_CORE_RAM], p[NETPLAY_CORE_DIRTY], netplay_av_digest(),
                netplay_cdrom_digest(), netplay_spu_digest(), netplay_mdec_digest(), netplay_aux_digest());
  return line;
}

// Every trace line of a poll's output: its generation and the rest.
std::vector<std::pair<unsigned, std::string>> trace_lines(const std::string &err) {
  static const std::string head = "savestate: load_trace gen=";
  std::vector<std::pair<unsigned, std::string>> lines;
  for (size_t at = 0; (at = err.find(head, at)) != std::string::npos;) {
    const size_t end = err.find('\n', at);
    char *rest = nullptr;
    const unsigned gen = unsigned(std::strtoul(err.c_str() + at + head.size(), &rest, 10));
    lines.emplace_back(gen, std::string(static_cast<const char *>(rest), err.c_str() + end + 1));
    at = end;
  }
  return lines;
}

void set_trace_env(const char *value) {
  if (value) setenv("PSX_NETPLAY_LOAD_TRACE", value, 1);
  else unsetenv("PSX_NETPLAY_LOAD_TRACE");
  KelvantorV4::savestate_test::reset_load_trace_switch();
}

// A refused load writes its "before_apply" line with the digests of the
// machine as it stood, only when the switch is exactly "1"; each load counts
// a generation whether traced or not.
TEST_F(SlotMachine, TheLoadTraceBeforeApplyingCarriesTheMachinesDigestsOnlyForExactlyOne) {
  put(slot_path(3), "not a save state");
  struct Case {
    const char *value;
    bool traced;
  };
  const Case cases[] = {{"1", true},   {"0", false},   {"11", false}, {" 1", false},
                        {"1 ", false}, {"yes", false}, {"", false},   {nullptr, false}};
  unsigned last_gen = 0;
  int loads_since = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? std::string("'") + c.value + "'" : "(unset)");
    set_trace_env(c.value);
    const std::string expected = trace_tail("before_apply", "file", 3, m->cpu());
    ASSERT_TRUE(savestate_request_load(3));
    const std::string err = poll();
    ++loads_since;
    ASSERT_EQ(savestate_take_load_failed(), 1) << err;
    const auto lines = trace_lines(err);
    if (!c.traced) {
      EXPECT_TRUE(lines.empty()) << err;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << "a refused load stops before any restore: " << err;
    EXPECT_EQ(lines[0].second, expected);
    if (last_gen) EXPECT_EQ(lines[0].first, last_gen + unsigned(loads_since));
    last_gen = lines[0].first;
    loads_since = 0;
  }
  // A blob is traced as such; the machine is back as before the refused load.
  set_trace_env("1");
  const std::string expected = trace_tail("before_apply", "blob", 0, m->cpu());
  const uint8_t junk[64] = {1, 2, 3};
  ASSERT_TRUE(savestate_request_load_blob_protocol(junk, sizeof junk));
  const auto lines = trace_lines(poll());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, expected);
  EXPECT_EQ(lines[0].first, last_gen + 1 + unsigned(loads_since));
  EXPECT_EQ(trace_tail("before_apply", "blob", 0, m->cpu()), expected) << "the rollback copy is back";
  set_trace_env(nullptr);
}

// The switch is read once: changing the variable later changes nothing.
TEST_F(SlotMachine, TheLoadTraceSwitchIsReadOnce) {
  put(slot_path(3), "not a save state");
  const struct {
    const char *first, *later;
    size_t lines;
  } cases[] = {{"1", "0", 1}, {"0", "1", 0}, {nullptr, "1", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first ? c.first : "(unset)");
    set_trace_env(c.first);
    ASSERT_TRUE(savestate_request_load(3));
    EXPECT_EQ(trace_lines(poll()).size(), c.lines);
    setenv("PSX_NETPLAY_LOAD_TRACE", c.later, 1);
    ASSERT_TRUE(savestate_request_load(3));
    EXPECT_EQ(trace_lines(poll()).size(), c.lines) << "still as first read";
    savestate_take_load_failed();
  }
  set_trace_env(nullptr);
}

// A hash-list pack in `dir` with one entry for each texture CRC.
void texture_pack(const fs::path &dir, const std::vector<uint32_t> &crcs) {
  fs::create_directories(dir);
  for (uint32_t crc : crcs) {
    char name[40];
    std::snprintf(name, sizeof name, "%08x-index.png", crc);
    // Tracking needs only the names; the images are never decoded here.
    std::ofstream(dir / name) << "png";
  }
}

int uploads_at(int x, int y) {
  char buf[2048];
  return gpu_hd_textures_debug_uploads_at(x, y, buf, sizeof buf);
}

// A slot saved with a hash-list pack keeps the texture tracking in its
// "hdres" sidecar ("PHDR" version 2), and a save without a hash-list pack
// removes the sidecar. (Loading a slot resumes the guest in its scheduler;
// the session test loads one.)
TEST_F(SlotMachine, TextureTrackingTravelsInTheSidecar) {
  const uint16_t *vram = gpu_get_vram();
  ASSERT_NE(vram, nullptr);
  std::vector<uint16_t> words;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) words.push_back(vram[size_t(y) * 1024 + 640 + x]);
  const uint32_t crc = hd_texture_crc32_words_le(words.data(), words.size());
  texture_pack(dir.path + "/pack_a", {crc});
  texture_pack(dir.path + "/pack_b", {crc, crc ^ 1u});
  char err[256];
  ASSERT_EQ(gpu_hd_textures_configure((dir.path + "/pack_a").c_str(), 1, 0, err, sizeof err), 1) << err;
  gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);
  ASSERT_EQ(uploads_at(641, 1), 1);

  ASSERT_TRUE(savestate_request_save(3));
  ASSERT_NE(poll().find("savestate: SAVED slot 3"), std::string::npos);
  std::string hdres = slot_path(3);
  hdres.replace(hdres.size() - 3, 3, "hdres");
  const std::string blob = slurp(hdres);
  ASSERT_GE(blob.size(), 16u);
  EXPECT_EQ(blob.substr(0, 4), "PHDR");
  EXPECT_EQ(get32(blob, 4), 2u);

  // The sidecar's blob restores the tracking on this VRAM; another pack
  // refuses it.
  gpu_hd_textures_reset_tracking();
  ASSERT_EQ(uploads_at(641, 1), 0);
  EXPECT_EQ(gpu_hd_textures_residency_load(blob.data(), blob.size()), 1);
  EXPECT_EQ(uploads_at(641, 1), 1);
  ASSERT_EQ(gpu_hd_textures_configure((dir.path + "/pack_b").c_str(), 1, 0, err, sizeof err), 1) << err;
  EXPECT_EQ(gpu_hd_textures_residency_load(blob.data(), blob.size()), 0);

  fs::create_directories(dir.path + "/duck");
  ASSERT_EQ(gpu_hd_textures_configure((dir.path + "/duck").c_str(), 1, 0, err, sizeof err), 1) << err;
  ASSERT_TRUE(savestate_request_save(3));
  ASSERT_NE(poll().find("savestate: SAVED slot 3"), std::string::npos);
  EXPECT_FALSE(fs::exists(hdres));
  gpu_hd_textures_configure("", 0, 0, nullptr, 0);
}

}  // namespace savestate_machine_test
