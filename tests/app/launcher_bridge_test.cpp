// The PS1 launcher bridge: the disc check as the launcher model sees it
// through launcher_model_set_rom (cue/bin and CHD, serial, CRC, required
// content, unreadable files, the regional hand-off), the BIOS check's exact
// sentences, the filler's tables, device strings, region labels, card
// inspection, the dump conversion and the start-up contract.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/launcher_bridge.h"
#include "app/launcher_handoff.h"
#include "app/regional.h"
#include "app/start_status.h"
#include "cdrom/disc_launch.h"
#include "config/player_settings_launch.h"
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/hash.h"
#include "devices/memcard.h"
#include "kelvantor_openbios.h"
#include "support/openbios_builder.h"
#include "launcher/launcher_model.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;
using namespace kelvantor::apptest;

namespace {

fs::path launcher_disc(const char *ext) {
  return fs::path(KELVANTOR_BINARY_DIR) / "discs/launcher_slus" / (std::string("launcher_slus") + ext);
}

std::string status_json() {
  char buf[2048];
  psx_start_launcher_status_json(buf, sizeof buf);
  return buf;
}

struct ModelBox {
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  LauncherModel *get() { return m.get(); }
  LauncherModel *operator->() { return m.get(); }
};

class LauncherBridge : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    g_lnch_expected_serial.clear();
    g_lnch_has_crc = false;
    g_lnch_expected_crc = 0;
    g_lnch_argv0 = exe();
    g_lnch_switches = LauncherTitleSwitches{};
    g_lnch_expected_bios_crc = kScph5552Crc;
    KelvantorV4::required_disc_sha256().clear();
    KelvantorV4::required_disc_fps().clear();
    KelvantorV4::regional::reset_for_tests();
    psx_start_refusal_reset();
    psx_bios_registry_reset_for_tests();
  }
  void TearDown() override {
    KelvantorV4::required_disc_sha256().clear();
    KelvantorV4::regional::reset_for_tests();
    psx_bios_registry_reset_for_tests();
    TempTree::TearDown();
  }
  TarvicLauncherCGameInfo filled(int players = 1) {
    TarvicLauncherCGameInfo g{};
    ae_fill_psx_launcher_game_info(&g, "Kestrane", "(USA)", players, 0, 0, 0, 0, nullptr, 0, 0);
    return g;
  }
  // The model judging `path` at initialisation.
  ModelBox judge(const std::string &path, int players = 1) {
    TarvicLauncherCGameInfo g = filled(players);
    ModelBox m;
    launcher_model_init(m.get(), nullptr, &g, path.c_str());
    return m;
  }
};

}  // namespace

TEST_F(LauncherBridge, DiscCheckThroughTheModel) {
  for (const char *ext : {".cue", ".chd"}) {
    SCOPED_TRACE(ext);
    psx_start_refusal_reset();
    ModelBox m = judge(launcher_disc(ext).string());
    EXPECT_STREQ(m->disc_check.serial, "SLUS-12345");
    EXPECT_STREQ(m->disc_check.region, "NTSC-U");
    EXPECT_EQ(m->disc_check.identified, 1);
    EXPECT_EQ(m->disc_check.verdict, 1);
    EXPECT_EQ(m->disc_check.serial_judgement, 0);
    EXPECT_NE(status_json().find("\"disc\": \"verdict=ok serial=SLUS-12345 expected= tracks=0\""), std::string::npos)
        << status_json();
    EXPECT_TRUE(launcher_model_can_open_mods(m.get()));
  }
}

TEST_F(LauncherBridge, DiscCheckVerdictsAndSentences) {
  const std::string cue = launcher_disc(".cue").string();
  // Another serial expected: refused, judged, and the note names both.
  g_lnch_expected_serial = "SCUS_000.01";
  {
    ModelBox m = judge(cue);
    EXPECT_EQ(m->disc_check.verdict, 3);
    EXPECT_EQ(m->disc_check.serial_judgement, 2);
    char note[256];
    int serial = 0;
    launcher_model_disc_note(m.get(), note, sizeof note, &serial);
    EXPECT_STREQ(note, "This disc is SLUS-12345. This build needs SCUS-00001.");
    EXPECT_TRUE(launcher_model_disc_serial_refused(m.get()));
    EXPECT_NE(status_json().find("verdict=refused serial=SLUS-12345 expected=SCUS-00001 tracks=0; the disc does "
                                 "not carry the expected serial"),
              std::string::npos)
        << status_json();
  }
  g_lnch_expected_serial = "SLUS_123.45";
  {
    ModelBox m = judge(cue);
    EXPECT_EQ(m->disc_check.verdict, 1);
    EXPECT_EQ(m->disc_check.serial_judgement, 1);
    EXPECT_STREQ(m->disc_check.expected_serials, "SLUS-12345");
  }
  // A differing expected image CRC warns.
  g_lnch_has_crc = true;
  g_lnch_expected_crc = 0x12345678u;
  {
    ModelBox m = judge(cue);
    EXPECT_EQ(m->disc_check.verdict, 2);
    EXPECT_TRUE(launcher_model_can_launch(m.get()) || m->offer_bios);
  }
  g_lnch_has_crc = false;
  // Required content the disc does not carry: refused with the gate's text.
  KelvantorV4::required_disc_sha256().push_back(std::string(64, '0'));
  {
    ModelBox m = judge(cue);
    EXPECT_EQ(m->disc_check.verdict, 3);
    EXPECT_EQ(m->disc_check.netplay_ok, 0);
    std::string reason;
    KelvantorV4::required_disc_content_matches(cue, KelvantorV4::required_disc_sha256(), &reason,
                                               KelvantorV4::required_disc_fps());
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(std::string(m->disc_check.note), reason.substr(0, 159));
    EXPECT_NE(status_json().find("; " + reason.substr(0, 40)), std::string::npos) << status_json();
  }
  KelvantorV4::required_disc_sha256().clear();
  // An empty file and a folder: refused with the identity's reason.
  g_lnch_expected_serial.clear();
  const std::string empty = write("empty.bin", "").string();
  fs::create_directories(root() / "folder.cue");
  for (const std::string &p : {empty, (root() / "folder.cue").string()}) {
    SCOPED_TRACE(p);
    ModelBox m = judge(p);
    EXPECT_EQ(m->disc_check.verdict, 3);
    const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(p);
    ASSERT_FALSE(id.message.empty());
    EXPECT_NE(status_json().find("verdict=refused serial= expected= tracks=0; "), std::string::npos) << status_json();
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
  }
}

// A title that names its original layouts (or content digests) is strict:
// the disc check says so and whether the image mounts and carries one; the
// model keeps both for the setup's finish gate.
TEST_F(LauncherBridge, DiscCheckReportsTheStrictLayoutAndWhetherTheImageMeetsIt) {
  const std::string cue = launcher_disc(".cue").string();
  const std::string own = KelvantorV4::identify_disc(cue).toc_fingerprint;
  ASSERT_FALSE(own.empty());
  const std::string other(64, '0');
  struct Case {
    const char *what;
    std::vector<std::string> sha256, fps;
    std::string path;
    int strict, accepted;
  } cases[] = {
      {"no demand", {}, {}, cue, 0, 1},
      {"its own layout", {}, {own}, cue, 1, 1},
      {"another layout", {}, {other}, cue, 1, 0},
      {"other content", {other}, {}, cue, 1, 0},
      {"an image that does not mount", {}, {own}, write("blank.cue", "").string(), 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KelvantorV4::required_disc_sha256() = c.sha256;
    KelvantorV4::required_disc_fps() = c.fps;
    TarvicLauncherCDiscVerify v{};
    ASSERT_EQ(ae_disc_verify(c.path.c_str(), &v), 1);
    EXPECT_EQ(v.layout_strict, c.strict);
    EXPECT_EQ(v.layout_accepted, c.accepted);
    ModelBox m = judge(c.path);
    EXPECT_EQ(m->disc_check.layout_strict, c.strict);
    EXPECT_EQ(m->disc_check.layout_accepted, c.accepted);
  }
  KelvantorV4::required_disc_fps().clear();
}

TEST_F(LauncherBridge, AnotherRegionalBuildsDiscIsHandedOver) {
  const std::string cue = launcher_disc(".cue").string();
  const KelvantorV4::DiscPathResolution where = KelvantorV4::resolve_disc_path(cue);
  uint8_t digest[32];
  ASSERT_EQ(psx_sha256_file(where.data_file.c_str(), digest), 0);
  std::string hex;
  char b[3];
  for (uint8_t d : digest) std::snprintf(b, sizeof b, "%02x", d), hex += b;
  namespace rg = KelvantorV4::regional;
  rg::root = root();
  rg::self = write("kelvantor", "self");
  const fs::path other = write("europe/kelvantor", "other");
  rg::profiles.push_back(rg::Profile{"SLUS-12345", hex, static_cast<int64_t>(fs::file_size(where.data_file)),
                                     fs::canonical(other)});
  ModelBox m = judge(cue);
  EXPECT_EQ(m->regional_handoff, 1);
  EXPECT_EQ(m->pending_action, 2);
  EXPECT_EQ(m->disc_check.verdict, 1);
  EXPECT_FALSE(launcher_model_can_open_mods(m.get()));
  ASSERT_NE(rg::pending, nullptr);
}

namespace {

const BiosImageInfo kBundledImage = {0, 0, 0, 0, 0, 524288, 0x11111111u, 0, "", "openbios", 1};
const BiosBackend kBundled = {&kBundledImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};

}  // namespace

TEST_F(LauncherBridge, BiosCheckSentences) {
  const std::string good = write_image("bios/SCPH5552.BIN", 524288, kScph5552Crc).string();
  const std::string other = write_image("bios/SCPH1001.BIN", 524288, kScph1001Crc).string();
  const std::string big = write_image("bios/big.bin", 524289, 0x1234u).string();
  const std::string missing = (root() / "bios/none.bin").string();
  struct Case {
    const char *name;
    const std::string path;
    bool bundled, allow_open;
    int ok, not_in_build, must_compile;
    const char *message;
  };
  const Case cases[] = {
      {"expected image, no backends", good, false, true, 1, 0, 0, "SCPH5552.BIN (CRC OK)."},
      {"one byte too many", big, false, true, 0, 0, 0,
       "BIOS must be exactly 524288 bytes (got 524289). Use SCPH5552.BIN."},
      {"another image", other, false, true, 1, 1, 0, "CRC32 37157331 (this build expects SCPH-5552, CRC32 D786F0B9)."},
      {"missing file", missing, false, true, 0, 0, 0, "BIOS file not found."},
      {"empty path, bundled", "", true, true, 1, 0, 0, "Using bundled OpenBIOS."},
      {"empty path, nothing registered", "", false, true, 1, 0, 0,
       "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH5552.BIN). Play uses build-release/ "
       "after rebuild."},
      {"empty path, open BIOS not allowed", "", false, false, 0, 0, 0, "PlayStation BIOS required (SCPH5552.BIN)."},
      {"only the bundled BIOS can run", good, true, true, 0, 0, 0,
       "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field to play."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    psx_bios_registry_reset_for_tests();
    if (c.bundled) psx_bios_register(&kBundled);
    g_lnch_switches.allow_open_bios = c.allow_open;
    psx_start_refusal_reset();
    TarvicLauncherCBiosVerify v;
    std::memset(&v, 0x55, sizeof v);
    ASSERT_EQ(ae_bios_verify(c.path.c_str(), &v), 1);
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_EQ(v.not_in_build, c.not_in_build);
    EXPECT_EQ(v.must_compile, c.must_compile);
    EXPECT_STREQ(v.message, c.message);
    EXPECT_NE(status_json().find(std::string("\"bios\": \"") + c.message), std::string::npos) << status_json();
  }
  EXPECT_EQ(ae_bios_verify(good.c_str(), nullptr), 0);
}

TEST_F(LauncherBridge, KnownRetailImageCachedOrNot) {
  // A toolchain beside the executable makes the module builder available.
  const fs::path tc = root() / "overlay_toolchain";
  write("overlay_toolchain/python/bin/python3", "#!/bin/sh\n");
  write("overlay_toolchain/bios_module_build.py", "");
  write("overlay_toolchain/kelvantor-bios", "");
  write("overlay_toolchain/compiler.txt", "/bin/sh\n");
  psx_bios_register(&kBundled);
  ASSERT_EQ(psx_bios_module_supported(root().c_str()), 1);
  const std::string good = write_image("SCPH5552.BIN", 524288, kScph5552Crc).string();
  TarvicLauncherCBiosVerify v{};
  ae_bios_verify(good.c_str(), &v);
  EXPECT_EQ(v.ok, 0);
  EXPECT_EQ(v.must_compile, 1);
  EXPECT_EQ(v.not_in_build, 0);
  EXPECT_STREQ(v.message,
               "SCPH-5552 (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.");
  char cache[1200];
  ASSERT_EQ(psx_bios_module_cache_path(root().c_str(), "SCPH5552", kScph5552Crc, cache, sizeof cache), 1);
  write(fs::relative(cache, root()).string(), "module");
  ae_bios_verify(good.c_str(), &v);
  EXPECT_EQ(v.ok, 1);
  EXPECT_EQ(v.must_compile, 0);
  EXPECT_STREQ(v.message, "SCPH-5552 (CRC OK, ready).");
  EXPECT_NE(status_json().find("\"bios\": \"SCPH-5552 (CRC OK, ready).\""), std::string::npos);
  // The process entry widens the BIOS offer and adds the preparation texts.
  TarvicLauncherCGameInfo g = filled();
  ae_complete_psx_launcher_game_info(&g, exe().c_str(), false);
  EXPECT_EQ(g.offer_bios, 1);
  if (!g.prepare_generate) {
    EXPECT_EQ(g.bios_prepare, ae_bios_prepare);
    EXPECT_STREQ(g.bios_prepare_done_label, "BIOS ready — continue to the launcher.");
  }
}

TEST_F(LauncherBridge, FillerTables) {
  struct Case {
    bool select;
    int shortcut, button;
    int32_t pads[4];
    bool set;
    int direct;
  };
  const int32_t d31 = 1000 + static_cast<int32_t>(0x80000000u);
  const Case cases[] = {
      {true, 2, 31, {1272, 2040, d31, 0}, true, 3},
      {true, 0, 32, {1001, 2040, 1528, 0}, true, 1},
      {true, -1, 5, {0, 0, 0, 0}, false, 0},
      {false, 1, 3, {0, 1008, 0, 0}, true, 2},
      {false, -1, 3, {0, 0, 0, 0}, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.select << " " << c.shortcut << " " << c.button);
    g_lnch_switches.select_shortcuts = c.select;
    g_lnch_switches.direct_shortcut = c.shortcut;
    g_lnch_switches.direct_button = c.button;
    TarvicLauncherCGameInfo g = filled();
    EXPECT_EQ(g.direct_shortcut, c.direct);
    if (!c.set) {
      EXPECT_EQ(g.assist_pad_defaults, nullptr);
      EXPECT_EQ(g.assist_key_defaults, nullptr);
      continue;
    }
    ASSERT_NE(g.assist_pad_defaults, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.assist_pad_defaults[i], c.pads[i]) << i;
    for (int i = 4; i < 8; ++i) EXPECT_EQ(g.assist_pad_defaults[i], 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g.assist_key_defaults[i], 0);
  }
  // Fixed members and callbacks.
  TarvicLauncherCGameInfo g = filled();
  EXPECT_STREQ(g.console_id, "psx");
  EXPECT_STREQ(g.console_name, "PLAYSTATION");
  EXPECT_STREQ(g.media_noun, "Disc");
  EXPECT_EQ(g.renderer_count, 2);
  EXPECT_STREQ(g.renderer_labels[1], "OpenGL (Recommended)");
  EXPECT_STREQ(g.host_shortcut_labels[3], "Fast-forward toggle");
  EXPECT_EQ(g.fast_forward_min, 10);
  EXPECT_EQ(g.fast_forward_max, 50);
  EXPECT_EQ(g.aspect_mask, 7);
  EXPECT_EQ(g.disc_verify, ae_disc_verify);
  EXPECT_EQ(g.bios_verify, ae_bios_verify);
  EXPECT_EQ(g.memcard_inspect, ae_memcard_inspect);
  EXPECT_EQ(g.language_labels, nullptr);
  // Netplay members only for two players.
  EXPECT_EQ(g.offer_netplay, 0);
  EXPECT_EQ(g.netplay, nullptr);
  TarvicLauncherCGameInfo two = filled(2);
  EXPECT_EQ(two.offer_netplay, 1);
  ASSERT_NE(two.netplay, nullptr);
  ASSERT_NE(two.netplay->in_lobby, nullptr);
  EXPECT_EQ(two.netplay->in_lobby(two.netplay->context), 0);
  char reason[96];
  EXPECT_NE(two.netplay->ingest_launch(two.netplay->context, "{}", reason, sizeof reason), 0);
  // The mod table offers the five feature operations, so it is wrapped with
  // the player settings pages: three features more than the runtime's, the
  // rest of the table the runtime's own.
  const TarvicLauncherCModProvider *mods = KelvantorV4::mod_runtime_launcher_provider();
  ASSERT_NE(g.mod_provider, nullptr);
  ASSERT_NE(g.mod_provider, mods);
  EXPECT_EQ(g.mod_provider, KelvantorV4::player_settings_install_provider(mods));
  EXPECT_EQ(g.mod_provider->package_count, mods->package_count);
  EXPECT_EQ(g.mod_provider->commit, mods->commit);
  EXPECT_EQ(g.mod_provider->feature_count(g.mod_provider->context), mods->feature_count(mods->context) + 3);
  TarvicLauncherCModFeature page{};
  ASSERT_NE(g.mod_provider->feature_get(g.mod_provider->context, mods->feature_count(mods->context), &page), 0);
  EXPECT_STREQ(page.package_id, KelvantorV4::kPlayerSettingsPackage);
  // Languages only with a positive count and a list.
  const char *const langs[] = {"English", "Deutsch"};
  TarvicLauncherCGameInfo l{};
  ae_fill_psx_launcher_game_info(&l, nullptr, nullptr, 1, 1, 1, 0, 2, langs, 2, 0);
  EXPECT_EQ(l.language_count, 2);
  EXPECT_EQ(l.renderer_count, 3);
  EXPECT_EQ(l.offer_pad_mode_choice, 0);
  EXPECT_EQ(l.forced_pad_mode, 2);
  EXPECT_EQ(l.title, nullptr);
  ae_fill_psx_launcher_game_info(nullptr, nullptr, nullptr, 1, 1, 1, 0, 2, langs, 2, 0);  // no record: nothing
  // Sidecar paths beside the executable.
  ae_tui_set_sidecar_paths(exe().c_str());
  TarvicLauncherCGameInfo p = filled();
  EXPECT_EQ(std::string(p.keybinds_path), (root() / "keybinds.ini").string());
  EXPECT_EQ(std::string(p.config_ini_path), (root() / "config.ini").string());
  EXPECT_EQ(ae_netplay_view_changed(3), 1);
  EXPECT_EQ(ae_netplay_view_changed(0), 0);
}

TEST(LauncherBridgeText, DeviceStringsAndRegionLabels) {
  using namespace KelvantorV4;
  struct Src {
    const char *device;
    bool mouse_ok, guncon_ok;
    int source;
  };
  const Src src[] = {{"", true, true, 0},          {" none ", true, true, 0},  {"Keyboard", false, false, 1},
                     {"MOUSE", true, false, 3},     {"mouse", false, true, 0},  {"  GunCon ", false, true, 4},
                     {"  GunCon ", false, false, 0}, {"Pad 2 (8BitDo)", true, true, 2}, {"gamepad", true, true, 2}};
  for (const Src &s : src) EXPECT_EQ(launcher_source_from_device(s.device, s.mouse_ok, s.guncon_ok), s.source) << s.device;
  struct Dev {
    int source;
    const char *current;
    bool mouse_ok, guncon_ok;
    const char *device;
  };
  const Dev dev[] = {{3, "", true, false, "mouse"},       {4, "", false, true, "guncon"},
                     {1, "mouse", true, true, "keyboard"}, {2, " My Pad ", true, true, "My Pad"},
                     {2, "keyboard", true, true, "gamepad"}, {3, "keyboard", false, true, "none"},
                     {0, " GunCon", true, false, "guncon"}, {0, "mouse", false, true, "mouse"},
                     {0, "mouse", true, true, "none"}};
  for (const Dev &d : dev)
    EXPECT_EQ(launcher_device_from_source(d.source, d.current, d.mouse_ok, d.guncon_ok), d.device)
        << d.source << " " << d.current;
  EXPECT_TRUE(launcher_device_is_mouse(" Mouse\t"));
  EXPECT_EQ(trim_launcher_device("\t pad \n"), "pad");
  const std::pair<const char *, const char *> regions[] = {
      {"slps_123.45", "(Japan)"}, {"LSP-9", "(USA)"}, {"SC", ""},       {"SLUS-12345", "(USA)"},
      {"SCES_1", "(Europe)"},     {"SLPM", "(Japan)"}, {"ABCD", ""}};
  for (const auto &[serial, label] : regions) EXPECT_EQ(region_label_from_serial(serial), label) << serial;
}

TEST_F(LauncherBridge, MemoryCardInspection) {
  const std::string card = (root() / "card1.mcd").string();
  ASSERT_EQ(memcard_format_file(card.c_str()), 0);
  TarvicLauncherCMemcard out;
  std::memset(&out, 0x7f, sizeof out);
  ASSERT_EQ(ae_memcard_inspect(card.c_str(), &out), 1);
  EXPECT_EQ(out.formatted, 1);
  EXPECT_EQ(out.blocks_used, 0);
  for (uint8_t b : out.block_used) EXPECT_EQ(b, 0);
  EXPECT_EQ(ae_memcard_inspect("", &out), 0);
  EXPECT_EQ(ae_memcard_inspect(card.c_str(), nullptr), 0);
}

TEST_F(LauncherBridge, DumpConversion) {
  // The program's copy lives in bin/; the tool is found one folder up.
  g_lnch_argv0 = (root() / "bin" / "kelvantor").string();
  fs::create_directories(root() / "bin");
  const std::string dump = write("dump.iso", std::string(2448, 'd')).string();
  char out[512], err[256];
  EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
  EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");
  const fs::path tool = write("tools/prepare_disc.py",
                              "import sys, os\n"
                              "src, out = sys.argv[1], sys.argv[3]\n"
                              "if sys.argv[2] != '--out-dir' or not os.path.isfile(src): sys.exit(2)\n"
                              "code = int(os.environ.get('KV_PREP_EXIT', '0'))\n"
                              "if code: sys.exit(code)\n"
                              "open(os.path.join(out, 'Kestrane (USA).cue'), 'w').write("
                              "'FILE \"Kestrane (USA).bin\" BINARY\\n  TRACK 01 MODE2/2352\\n    INDEX 01 00:00:00\\n')\n"
                              "open(os.path.join(out, 'Kestrane (USA).bin'), 'wb').write(b'\\0' * 2352)\n");
  fs::permissions(root() / "tools", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  fs::permissions(tool, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  ASSERT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 1) << err;
  EXPECT_EQ(fs::path(out).filename().string(), "Kestrane (USA).cue");
  EXPECT_EQ(fs::path(out).parent_path().filename().string(), "yarv");
  EXPECT_STREQ(err, "");
  // The filler's completion offers the conversion once the tool is there.
  TarvicLauncherCGameInfo g = filled();
  ae_complete_psx_launcher_game_info(&g, g_lnch_argv0.c_str(), false);
  EXPECT_EQ(g.prepare_disc, ae_prepare_disc);
  EXPECT_STREQ(g.prepare_disc_label, "Convert 2448-byte dump…");
  // A failing tool: both interpreters tried, the second status reported.
  ::setenv("KV_PREP_EXIT", "3", 1);
  EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
  ::unsetenv("KV_PREP_EXIT");
  EXPECT_STREQ(err, "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector.");
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ae_prepare_disc((root() / "nothing.iso").c_str(), out, sizeof out, err, sizeof err), 0);
  EXPECT_STREQ(err, "Source dump not found.");
  // A script others may change is not run: it counts as not found.
  fs::permissions(tool, fs::perms::group_write, fs::perm_options::add);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ae_prepare_disc(dump.c_str(), out, sizeof out, err, sizeof err), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(err, "tools/prepare_disc.py not found near the executable.");
  EXPECT_NE(said.find("prepare_disc.py"), std::string::npos);
  TarvicLauncherCGameInfo h = filled();
  ae_complete_psx_launcher_game_info(&h, g_lnch_argv0.c_str(), false);
  EXPECT_EQ(h.prepare_disc, nullptr);
}

TEST_F(LauncherBridge, StartUpRecordsComeBackUnchanged) {
  // The settings record as start-up fills it and the filler's game
  // information go through the model's initialisation and commit.
  const KelvantorV4::UserSettings snapshot{};
  HandoffContext ctx;
  ctx.players = 2;
  TarvicLauncherCSettings record;
  launcher_settings_fill(snapshot, ctx, record);
  TarvicLauncherCGameInfo g = filled(2);
  const TarvicLauncherCGameInfo info_before = g;
  ModelBox m;
  launcher_model_init(m.get(), &record, &g, nullptr);
  TarvicLauncherCSettings back;
  std::memset(&back, 0xAB, sizeof back);
  launcher_model_commit(m.get(), &back);
  EXPECT_EQ(std::memcmp(&g, &info_before, sizeof g), 0);
  // Only the model's listed normalisations may differ: the netplay launch
  // record is cleared, and the pad modes of the players start-up leaves at 0
  // take the console's first mode, and rewind values start-up leaves unset
  // take the rows' defaults. Players 1 and 2 come back as filled.
  const size_t launch_at = offsetof(TarvicLauncherCSettings, netplay_launch);
  const size_t pads_at = offsetof(TarvicLauncherCSettings, pad_mode) + 2 * sizeof(int32_t);
  const auto *a = reinterpret_cast<const uint8_t *>(&back), *b = reinterpret_cast<const uint8_t *>(&record);
  for (size_t off = 0; off < sizeof back; ++off) {
    if (a[off] == b[off]) continue;
    const bool launch = off >= launch_at && off < launch_at + sizeof(TarvicLauncherCNetplayLaunch);
    const bool later_pads = off >= pads_at && off < pads_at + 6 * sizeof(int32_t) && record.pad_mode[(off - pads_at) / 4 + 2] == 0;
    // Rewind rows outside their value lists take the rows' defaults (50, 15).
    const bool rewind = (off / 4 == offsetof(TarvicLauncherCSettings, rewind_depth) / 4 && record.rewind_depth == 0 &&
                         back.rewind_depth == 50) ||
                        (off / 4 == offsetof(TarvicLauncherCSettings, rewind_interval) / 4 &&
                         record.rewind_interval == 0 && back.rewind_interval == 15);
    EXPECT_TRUE(launch || later_pads || rewind) << "settings differ at byte " << off;
  }
  EXPECT_EQ(back.pad_mode[0], record.pad_mode[0]);
  EXPECT_EQ(back.pad_mode[1], record.pad_mode[1]);
  EXPECT_EQ(back.netplay_launch.valid, 0);
}

namespace {

bool no_temp_files(const fs::path &dir) {
  for (const auto &e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.find(".part") != std::string::npos) return false;
  }
  return true;
}

}  // namespace

TEST_F(LauncherBridge, SetupSidecarsCarryTheChoiceToStartUp) {
  const fs::path build = KELVANTOR_BINARY_DIR;
  const std::string disc1 = (build / "demo/demo.cue").string(), disc2 = (build / "demo/demo_end.cue").string();
  // The build's own open BIOS beside the program's copy, as an installation has it.
  fs::create_directories(root() / "bios");
  fs::copy_file(build / "bios/openbios.bin", root() / "bios/openbios.bin");
  const std::string bios = fs::canonical(root() / "bios/openbios.bin").string();
  fs::create_directories(root() / "work");
  fs::create_directories(root() / "out");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir((root() / "work").c_str()), 0);
  launcher_set_exe_dir(root().c_str());

  const TarvicLauncherCDisc rows[2] = {{{1}, nullptr, disc1.c_str()}, {{2}, nullptr, disc2.c_str()}};
  TarvicLauncherCGameInfo g = filled();
  g.offer_bios = 1;
  g.disc_verify = nullptr;
  g.bios_verify = nullptr;
  g.discs = rows;
  g.disc_count = 2;
  TarvicLauncherCSettings s{};
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
  ModelBox m;
  launcher_model_init(m.get(), &s, &g, disc1.c_str());
  std::snprintf(m->setup_output_path, sizeof m->setup_output_path, "%s", (root() / "out/product").c_str());
  lm_persist_setup_sidecars(m.get());
  for (const fs::path &dir : {root() / "work", root(), root() / "out"}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(slurp(dir / "disc.cfg"), disc1 + "\n" + disc2 + "\n");
    EXPECT_EQ(slurp(dir / "bios.cfg"), bios + "\n");
    EXPECT_EQ(slurp(dir / "rom.cfg"), disc1 + "\n");
    EXPECT_TRUE(no_temp_files(dir));
  }
  ASSERT_EQ(::chdir(cwd), 0);

  // The program started from that folder, without --disc or --bios, boots
  // the first disc of the set on the remembered BIOS.
  const RunResult r = run_kelvantor(exe(), {"--headless", "--memcard-dir", (root() / "cards").string()},
                                    root() / "work", {{"PSX_EXIT_AFTER_MS", "4000"}});
  EXPECT_NE(r.out.find("loading BIOS from " + bios), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("tty: Hello from the Kelvantor demo disc\n"), std::string::npos) << r.out << r.err;

  // Empty values remove the files.
  ASSERT_EQ(::chdir((root() / "work").c_str()), 0);
  launcher_model_set_rom(m.get(), nullptr);
  m->disc_count = 0;
  m->settings.bios_path[0] = '\0';
  lm_persist_setup_sidecars(m.get());
  for (const fs::path &dir : {root() / "work", root(), root() / "out"}) {
    EXPECT_FALSE(fs::exists(dir / "disc.cfg")) << dir;
    EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << dir;
  }
  ASSERT_EQ(::chdir(cwd), 0);
  launcher_set_exe_dir("");
}

namespace {

struct ProgressLog {
  std::vector<std::pair<float, std::string>> lines;
};

void record_progress(void *ctx, float fraction, const char *text) {
  static_cast<ProgressLog *>(ctx)->lines.emplace_back(fraction, text ? text : "");
}

}  // namespace

TEST_F(LauncherBridge, BiosPreparationCompilesTheOpenBios) {
  kelvantor::test::install_openbios_builder(root());
  psx_bios_register(&kBundled);
  char err[256] = "x";
  ProgressLog log;
  EXPECT_EQ(ae_bios_prepare("", err, sizeof err, record_progress, &log), 0);
  EXPECT_STREQ(err, "No BIOS selected.");
  testing::internal::CaptureStdout();
  const int ok = ae_bios_prepare(KV_OPENBIOS_IMAGE_PATH, err, sizeof err, record_progress, &log);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 1) << err << "\n" << out;
  EXPECT_STREQ(err, "");
  // The builder's own progress reached the launcher's function, then "BIOS ready.".
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines.back(), std::make_pair(1.0f, std::string("BIOS ready.")));
  EXPECT_NE(log.lines.front().second, "BIOS ready.");
  // A missing file: the builder's sentence, and no "BIOS ready.".
  const size_t before = log.lines.size();
  EXPECT_EQ(ae_bios_prepare((root() / "none.bin").c_str(), err, sizeof err, record_progress, &log), 0);
  EXPECT_STRNE(err, "");
  for (size_t i = before; i < log.lines.size(); ++i) EXPECT_NE(log.lines[i].second, "BIOS ready.");
}
