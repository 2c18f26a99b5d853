// The save and accessory panels' operations: memory cards through the PS1
// bridge, the multitap, Transfer Paks, the battery save, solar texts,
// passwords and ROM patches, and the blank card and patch formats beneath.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/launcher_bridge.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_digests.h"
#include "launcher/launcher_password.h"
#include "launcher/memcard_format.h"
#include "launcher/rom_patch.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::init_model;
using launcher_test::lexists;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;
using launcher_test::slurp;

int entries(const std::filesystem::path &dir) {
  int n = 0;
  for (auto &e : std::filesystem::directory_iterator(dir)) n += e.exists() ? 1 : 0;
  return n;
}

// --- Blank card ---

TEST(BlankCard, ImageLayout) {
  std::vector<uint8_t> c(TARVICUI_MEMCARD_SIZE);
  tarvicui_memcard_blank_image(c.data());
  EXPECT_EQ(c[0], 0x4D);
  EXPECT_EQ(c[1], 0x43);
  EXPECT_EQ(c[127], 0x0E);
  EXPECT_EQ(c[128], 0xA0);
  EXPECT_EQ(c[136], 0xFF);
  EXPECT_EQ(c[137], 0xFF);
  EXPECT_EQ(c[255], 0xA0);
  for (int i = 2048; i < 2052; ++i) EXPECT_EQ(c[i], 0xFF);
  EXPECT_EQ(c[2175], 0x00);
  EXPECT_EQ(std::memcmp(c.data() + 8064, c.data(), 128), 0);
  EXPECT_EQ(c[4608], 0);
  EXPECT_EQ(c[8063], 0);
  EXPECT_EQ(c[8192], 0xFF);
  EXPECT_EQ(c[131071], 0xFF);
  // Every management frame's last byte is the XOR of the 127 before it.
  for (int f = 0; f < 36; ++f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= c[f * 128 + i];
    EXPECT_EQ(c[f * 128 + 127], x) << f;
  }
}

TEST(BlankCard, WriterNeverReplacesAndLeavesNothingOnFailure) {
  Scratch s;
  const std::string path = (s.dir / "new.mcd").string();
  ASSERT_EQ(tarvicui_memcard_format_file(path.c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 131072u);
  EXPECT_EQ(entries(s.dir), 1);  // no temporary file beside it
  const std::string keep = s.file("keep.mcd", "precious");
  EXPECT_EQ(tarvicui_memcard_format_file(keep.c_str()), -1);
  EXPECT_EQ(slurp(keep), "precious");
  EXPECT_EQ(tarvicui_memcard_format_file((s.dir / "missing" / "c.mcd").c_str()), -1);
  EXPECT_EQ(tarvicui_memcard_format_file(""), -1);
  EXPECT_EQ(tarvicui_memcard_format_file(nullptr), -1);
  EXPECT_EQ(entries(s.dir), 2);
}

// --- Memory cards through the PS1 bridge ---

TEST(MemoryCards, NewCardIsInspectedValidAndEmpty) {
  Scratch s;
  auto g = psx_info();
  g.memcard_inspect = ae_memcard_inspect;
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  const std::string path = (s.dir / "slot1.mcd").string();
  launcher_model_new_memcard(m.get(), 0, path.c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], path.c_str());
  EXPECT_EQ(m->memcard_inspected[0], 1);
  EXPECT_EQ(m->memcard_valid[0], 1);
  EXPECT_EQ(m->memcard_fresh[0], 1);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  // A card with saves starting in blocks 1 and 3.
  std::vector<uint8_t> card(TARVICUI_MEMCARD_SIZE);
  tarvicui_memcard_blank_image(card.data());
  card[128 * 1] = 0x51;
  card[128 * 3] = 0x51;
  const std::string used = s.file("used.mcd", std::string(card.begin(), card.end()));
  launcher_model_set_memcard_path(m.get(), 1, used.c_str());
  EXPECT_EQ(m->memcard_fresh[1], 0);
  EXPECT_EQ(m->memcard_valid[1], 1);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x5);
  // A corrupt card is refused: not valid, no blocks shown.
  const std::string bad = s.file("bad.mcd", std::string(131072, 'Z'));
  launcher_model_set_memcard_path(m.get(), 1, bad.c_str());
  EXPECT_EQ(m->memcard_valid[1], 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 2), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), -1), 0);
}

TEST(MemoryCards, RefusedCardLeavesTheSlotWithAMessage) {
  Scratch s;
  auto g = psx_info();
  g.memcard_inspect = ae_memcard_inspect;
  auto st = psx_settings();
  std::snprintf(st.memcard_path[0], sizeof st.memcard_path[0], "%s", "/old/card.mcd");
  auto m = init_model(&st, &g);
  const std::string taken = s.file("taken.mcd", "mine");
  launcher_model_new_memcard(m.get(), 0, taken.c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], "/old/card.mcd");
  EXPECT_EQ(m->memcard_fresh[0], 0);
  EXPECT_STRNE(launcher_model_memcard_message(m.get()), "");
  EXPECT_EQ(slurp(taken), "mine");
  launcher_model_new_memcard(m.get(), 0, (s.dir / "no" / "x.mcd").c_str());
  EXPECT_STREQ(m->settings.memcard_path[0], "/old/card.mcd");
  EXPECT_STREQ(launcher_model_memcard_message(m.get()), "The card could not be created.");
  launcher_model_new_memcard(m.get(), 2, (s.dir / "y.mcd").c_str());
  EXPECT_FALSE(lexists((s.dir / "y.mcd").string()));
}

TEST(MemoryCards, ConsoleWithoutInspectionShowsNoUsedBlocks) {
  auto g = psx_info();  // no inspect callback
  auto st = psx_settings();
  std::snprintf(st.memcard_path[0], sizeof st.memcard_path[0], "%s", "/some/card.mcd");
  auto m = init_model(&st, &g);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
  m->memcard_fresh[0] = 1;
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
}

TEST(MemoryCards, InsertionToggleTable) {
  auto g = psx_info();
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  const int cases[][2] = {{0, 1}, {1, 0}, {-1, 0}, {2, 0}};
  for (const auto &c : cases) {
    m->settings.memcard_enabled[1] = c[0];
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], c[1]) << c[0];
  }
  m->settings.memcard_enabled[0] = 1;
  launcher_model_toggle_memcard(m.get(), 2);
  launcher_model_toggle_memcard(nullptr, 0);
  EXPECT_EQ(m->settings.memcard_enabled[0], 1);
}

TEST(MemoryCards, MultitapTogglePullsThePlayerBack) {
  auto g = psx_info();
  g.max_players = 4;
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  ASSERT_EQ(launcher_model_multitap_available(m.get()), 1);
  EXPECT_EQ(launcher_model_multitap_enabled(m.get()), 0);
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(launcher_model_multitap_enabled(m.get()), 1);
  m->config_player = 2;  // player 3
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(launcher_model_multitap_enabled(m.get()), 0);
  EXPECT_EQ(m->config_player, 1);
  auto g2 = psx_info();  // two players: no multitap
  auto m2 = init_model(&st, &g2);
  EXPECT_EQ(launcher_model_multitap_available(m2.get()), 0);
  launcher_model_toggle_multitap(m2.get());
  EXPECT_EQ(m2->settings.multitap, 0);
}

// --- Transfer Pak ---

struct PakCalls {
  static inline int calls = 0;
  static inline std::string last_rom, last_save;
  static int inspect(const char *rom, const char *save, void *info) {
    ++calls;
    last_rom = rom ? rom : "";
    last_save = save ? save : "(null)";
    std::memset(info, 'P', LAUNCHER_PAK_INFO_SIZE);
    return std::strstr(rom, "bad") ? 0 : 1;
  }
};

TEST(TransferPak, TogglesAndCartridgeDescriptions) {
  TarvicLauncherCGameInfo g{};
  g.title = "Pak";
  g.console_id = "n64";
  g.max_players = 4;
  g.pak_port_count = 2;
  g.pak_inspect = PakCalls::inspect;
  TarvicLauncherCSettings st{};
  auto m = init_model(&st, &g);
  ASSERT_EQ(launcher_model_pak_ports(m.get()), 2);
  // Automatic and empty: not plugged; toggled on then off.
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], 1);
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], -1);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  // A cartridge plugs the pak in and is described by the host.
  PakCalls::calls = 0;
  launcher_model_set_tpak_rom(m.get(), 0, "/carts/pokemon.gb");
  EXPECT_EQ(m->settings.tpak_enabled[0], 1);
  EXPECT_EQ(PakCalls::calls, 1);
  EXPECT_EQ(PakCalls::last_save, "(null)");
  EXPECT_EQ(m->pak_info_valid[0], 1);
  EXPECT_EQ(m->pak_info[0][0], 'P');
  launcher_model_set_tpak_save(m.get(), 0, "/carts/pokemon.sav");
  EXPECT_EQ(PakCalls::calls, 2);
  EXPECT_EQ(PakCalls::last_save, "/carts/pokemon.sav");
  launcher_model_set_tpak_rom(m.get(), 0, "/carts/bad.gb");
  EXPECT_EQ(m->pak_info_valid[0], 0);
  EXPECT_EQ(m->pak_info[0][0], 0);
  // Automatic with a cartridge counts as plugged.
  m->settings.tpak_enabled[0] = 0;
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1);
  launcher_model_clear_tpak(m.get(), 0);
  EXPECT_STREQ(m->settings.tpak_rom[0], "");
  EXPECT_STREQ(m->settings.tpak_save[0], "");
  EXPECT_EQ(m->settings.tpak_enabled[0], 0);
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
  // Ports past the pak-port count are ignored.
  launcher_model_toggle_tpak(m.get(), 2);
  EXPECT_EQ(m->settings.tpak_enabled[2], 0);
  launcher_model_set_tpak_rom(m.get(), 3, "/carts/x.gb");
  EXPECT_STREQ(m->settings.tpak_rom[3], "");
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 3), 0);
}

// --- Battery save, solar sensor, audio device ---

TEST(BatterySave, ImportAndClearKeepACheckedBackup) {
  Scratch s;
  const std::string save = s.file("game.srm", "OLD-SAVE");
  const std::string source = s.file("import.srm", "NEW-SAVE");
  auto g = psx_info();
  g.sram_path = save.c_str();
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  ASSERT_EQ(launcher_model_import_sram(m.get(), source.c_str()), 1);
  EXPECT_EQ(slurp(save), "NEW-SAVE");
  EXPECT_EQ(slurp(save + ".bak"), "OLD-SAVE");
  ASSERT_EQ(launcher_model_clear_sram(m.get()), 1);
  EXPECT_FALSE(lexists(save));
  EXPECT_EQ(slurp(save + ".bak"), "NEW-SAVE");
  // Nothing to clear: done; importing into a missing save makes no backup.
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 1);
  ::unlink((save + ".bak").c_str());
  ASSERT_EQ(launcher_model_import_sram(m.get(), source.c_str()), 1);
  EXPECT_FALSE(lexists(save + ".bak"));
  // A missing source changes nothing.
  EXPECT_EQ(launcher_model_import_sram(m.get(), (s.dir / "missing").c_str()), 0);
  EXPECT_EQ(slurp(save), "NEW-SAVE");
  EXPECT_EQ(launcher_model_import_sram(m.get(), ""), 0);
}

TEST(BatterySave, BackupThatCannotBeWrittenKeepsTheSave) {
  Scratch s;
  const std::string save = s.file("game.srm", "KEEP-ME");
  const std::string source = s.file("import.srm", "NEW");
  std::filesystem::create_directory(save + ".bak");  // the backup's name is taken by a folder
  auto g = psx_info();
  g.sram_path = save.c_str();
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  EXPECT_EQ(launcher_model_import_sram(m.get(), source.c_str()), 0);
  EXPECT_EQ(slurp(save), "KEEP-ME");
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 0);
  EXPECT_EQ(slurp(save), "KEEP-ME");
  EXPECT_EQ(entries(s.dir), 3);  // no temporary file left
  // Without a save path in the game info nothing happens.
  auto g2 = psx_info();
  auto m2 = init_model(&st, &g2);
  EXPECT_EQ(launcher_model_import_sram(m2.get(), source.c_str()), 0);
}

TEST(SolarSensor, TextsAndClamps) {
  auto g = psx_info();
  g.offer_solar = 1;
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  const struct {
    const char *in, *zip, *country;
  } cases[] = {
      {"  \t12345678901234567890 \t", "123456789012345", "1234567"},
      {"  SW1A 1AA  ", "SW1A 1AA", "SW1A 1A"},
      {" \t ", "", ""},
      {nullptr, "", ""},
  };
  for (const auto &c : cases) {
    launcher_model_set_solar_zip(m.get(), c.in);
    launcher_model_set_solar_country(m.get(), c.in);
    EXPECT_STREQ(m->settings.solar_zip, c.zip) << (c.in ? c.in : "null");
    EXPECT_STREQ(m->settings.solar_country, c.country) << (c.in ? c.in : "null");
  }
  launcher_model_set_solar_manual_step(m.get(), 12);
  EXPECT_EQ(m->settings.solar_manual_step, 8);
  launcher_model_set_solar_manual_step(m.get(), -3);
  EXPECT_EQ(m->settings.solar_manual_step, 0);
  launcher_model_set_solar_full_sun(m.get(), 100);
  EXPECT_EQ(m->settings.solar_full_sun, 300);
  launcher_model_set_solar_full_sun(m.get(), 5000);
  EXPECT_EQ(m->settings.solar_full_sun, 1200);
  launcher_model_set_solar_source(m.get(), 7);
  EXPECT_EQ(m->settings.solar_source, 1);
  // Not offered: unchanged.
  auto g2 = psx_info();
  auto m2 = init_model(&st, &g2);
  launcher_model_set_solar_zip(m2.get(), "99999");
  EXPECT_STREQ(m2->settings.solar_zip, "");
}

TEST(AudioDevice, NameAndLabel) {
  auto g = psx_info();
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
  launcher_model_set_audio_device(m.get(), std::string(200, 'd').c_str());
  EXPECT_EQ(std::strlen(m->settings.audio_device), 127u);
  launcher_model_set_audio_device(m.get(), nullptr);
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
}

TEST(OtherMedia, Msu1PatchWritesBesideTheRomAndSelectsIt) {
  Scratch s;
  const std::string rom = s.file("game.sfc", std::string(32, 'G'));
  const std::string patch = s.file("msu1.ips", std::string("PATCH") + std::string("\x00\x00\x02\x00\x02MS", 7) + "EOF");
  auto g = psx_info();
  g.offer_msu1 = 1;
  g.msu1_patch_path = patch.c_str();
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  copy_str(m->rom_path, sizeof m->rom_path, rom.c_str());
  m->msu1_patch_pending = 1;
  launcher_model_apply_msu1_patch(m.get());
  const std::string target = (s.dir / "game.msu1.sfc").string();
  EXPECT_EQ(slurp(target), "GGMS" + std::string(28, 'G'));
  EXPECT_EQ(m->msu1_patch_applied, 1);
  EXPECT_STREQ(m->rom_path, target.c_str());
  EXPECT_EQ(slurp(rom), std::string(32, 'G'));  // the source is never changed
  // A broken patch writes nothing.
  Scratch t;
  const std::string rom2 = t.file("b.sfc", "BB");
  const std::string bad = t.file("bad.ips", "PATCH\x00\x00");
  g.msu1_patch_path = bad.c_str();
  auto m2 = init_model(&st, &g);
  copy_str(m2->rom_path, sizeof m2->rom_path, rom2.c_str());
  m2->msu1_patch_pending = 1;
  launcher_model_apply_msu1_patch(m2.get());
  EXPECT_EQ(m2->msu1_patch_applied, 0);
  EXPECT_EQ(entries(t.dir), 2);
  launcher_model_skip_msu1_patch(m2.get());
  EXPECT_EQ(m2->msu1_patch_pending, 0);
  EXPECT_EQ(m2->msu1_patch_applied, 1);
  const struct {
    const char *rom, *out;
  } names[] = {{"/r/game.sfc", "/r/game.msu1.sfc"}, {"/r/game", "/r/game.msu1"}, {"/r.d/game", "/r.d/game.msu1"},
               {"/r/a.b.smc", "/r/a.b.msu1.smc"}};
  for (const auto &n : names) {
    char out[600];
    ASSERT_EQ(lm_msu1_target_path(n.rom, out, sizeof out), 1) << n.rom;
    EXPECT_STREQ(out, n.out);
  }
}

TEST(OtherMedia, SwitchesOfferedOrNot) {
  auto g = psx_info();
  g.offer_integer_scale = 1;
  g.offer_hdpack = 1;
  g.offer_zapper = 1;  // with host shortcuts: stored in the settings
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  launcher_model_toggle_integer_scale(m.get());
  EXPECT_EQ(m->settings.integer_scale, 1);
  launcher_model_toggle_hdpack(m.get());
  launcher_model_set_hdpack_dir(m.get(), "/packs/hd");
  EXPECT_EQ(m->settings.hdpack_enabled, 1);
  EXPECT_STREQ(m->settings.hdpack_dir, "/packs/hd");
  const int mouse_before = m->zapper_mouse_flag;
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(m->zapper_mouse_flag, mouse_before ? 0 : 1);
  EXPECT_EQ(m->settings.zapper_mouse, mouse_before ? -1 : 1);
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_EQ(m->settings.zapper_crosshair, m->zapper_crosshair_flag ? 1 : -1);
  auto g2 = psx_info();
  auto m2 = init_model(&st, &g2);
  launcher_model_toggle_integer_scale(m2.get());
  launcher_model_toggle_hdpack(m2.get());
  launcher_model_toggle_zapper_mouse(m2.get());
  EXPECT_EQ(m2->settings.integer_scale, st.integer_scale);
  EXPECT_EQ(m2->settings.hdpack_enabled, st.hdpack_enabled);
  EXPECT_EQ(m2->settings.zapper_mouse, st.zapper_mouse);
}

// --- Passwords ---

TEST(Passwords, CommitTableAndReload) {
  Scratch s;
  const std::string save = (s.dir / "pass.sav").string();
  auto g = psx_info();
  g.password_save_path = save.c_str();
  g.password_save_offset = 100;
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  const struct {
    const char *text;
    bool accepted;
  } cases[] = {
      {"1234-5678-9234", false}, {"1234-5678-1234", true}, {"8765 4321 8765", true}, {"123456781234", true},
      {"1234-5678-9234", false},
      {"0234-5678-1234", false}, {"1234-5678-123", false}, {"1234-5678-12345", false}, {"", false},
  };
  std::string current, file_before;
  for (const auto &c : cases) {
    launcher_model_password_commit(m.get(), c.text);
    if (c.accepted) {
      ASSERT_TRUE(lexists(save)) << c.text;
      const std::string f = slurp(save);
      EXPECT_EQ(f.size(), 2048u);  // created with 2048 zero bytes
      EXPECT_EQ(f.compare(100, 8, std::string("VOQPASS\0", 8)), 0);
      EXPECT_EQ(f[108], 1);
      std::string digits;
      for (const char *p = c.text; *p; ++p)
        if (*p >= '1' && *p <= '8') digits += *p;
      current = digits.substr(0, 4) + "-" + digits.substr(4, 4) + "-" + digits.substr(8, 4);
      file_before = f;
    } else {
      // Nothing written: the file and the reloaded text stay as they were.
      EXPECT_EQ(lexists(save) ? slurp(save) : std::string(), file_before) << c.text;
    }
    EXPECT_EQ(std::string(m->password_text), current) << c.text;  // the model's reload read it back
  }
  EXPECT_STREQ(m->password_text, "1234-5678-1234");
  // A record past the size extends the file to offset + 22.
  auto g2 = psx_info();
  const std::string save2 = (s.dir / "pass2.sav").string();
  g2.password_save_path = save2.c_str();
  g2.password_save_offset = 3000;
  auto m2 = init_model(&st, &g2);
  launcher_model_password_commit(m2.get(), "1111-2222-3333");
  EXPECT_EQ(std::filesystem::file_size(save2), 3022u);
  EXPECT_STREQ(m2->password_text, "1111-2222-3333");
  // A new model reads the same record.
  auto m3 = init_model(&st, &g2);
  EXPECT_STREQ(m3->password_text, "1111-2222-3333");
}

TEST(Passwords, ExistingBytesAreKeptAndUnreadableFilesUntouched) {
  Scratch s;
  const std::string save = s.file("pass.sav", std::string(4096, 'k'));
  auto g = psx_info();
  g.password_save_path = save.c_str();
  g.password_save_offset = 10;
  auto st = psx_settings();
  auto m = init_model(&st, &g);
  launcher_model_password_commit(m.get(), "1234-5678-1234");
  const std::string f = slurp(save);
  ASSERT_EQ(f.size(), 4096u);
  EXPECT_EQ(f.substr(0, 10), std::string(10, 'k'));
  EXPECT_EQ(f.substr(32), std::string(4096 - 32, 'k'));
  EXPECT_STREQ(m->password_text, "1234-5678-1234");
  // A folder at the save's path is never replaced.
  const std::string dir = (s.dir / "folder.sav").string();
  std::filesystem::create_directory(dir);
  g.password_save_path = dir.c_str();
  auto m2 = init_model(&st, &g);
  launcher_model_password_commit(m2.get(), "1234-5678-1234");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Text passwords: written with a line end and read back.
  auto g3 = psx_info();
  const std::string text = (s.dir / "pass.txt").string();
  g3.password_text_path = text.c_str();
  auto m3 = init_model(&st, &g3);
  launcher_model_password_commit(m3.get(), "JUSTICE");
  EXPECT_EQ(slurp(text), "JUSTICE\n");
  EXPECT_STREQ(m3->password_text, "JUSTICE");
}

// --- ROM patches ---

std::string ips(std::initializer_list<std::string> records, bool footer = true) {
  std::string p = "PATCH";
  for (const auto &r : records) p += r;
  if (footer) p += "EOF";
  return p;
}

std::string rec(uint32_t offset, const std::string &data) {
  std::string r;
  r += static_cast<char>(offset >> 16);
  r += static_cast<char>(offset >> 8);
  r += static_cast<char>(offset);
  r += static_cast<char>(data.size() >> 8);
  r += static_cast<char>(data.size());
  return r + data;
}

std::string run(uint32_t offset, int length, char fill) {
  std::string r = rec(offset, "");
  r += static_cast<char>(length >> 8);
  r += static_cast<char>(length);
  r += fill;
  return r;
}

std::string apply(const std::string &src, const std::string &patch, bool *ok) {
  uint8_t *out = nullptr;
  size_t n = 0;
  *ok = rom_patch_apply(reinterpret_cast<const uint8_t *>(src.data()), src.size(),
                        reinterpret_cast<const uint8_t *>(patch.data()), patch.size(), &out, &n) == 1;
  std::string r = *ok ? std::string(reinterpret_cast<char *>(out), n) : "";
  std::free(out);
  return r;
}

TEST(RomPatchFormats, IpsTable) {
  const std::string src(16, 'S');
  const struct {
    const char *name;
    std::string patch;
    bool ok;
    std::string result;
  } cases[] = {
      {"empty patch copies", ips({}), true, src},
      {"record past the end zero-fills", ips({rec(0x100, "AB")}), true, src + std::string(0x100 - 16, '\0') + "AB"},
      {"empty run past the end extends", ips({run(0x20, 0, 'x')}), true, src + std::string(16, '\0')},
      {"run", ips({run(2, 3, 'r')}), true, "SSrrr" + std::string(11, 'S')},
      {"missing footer accepted", ips({rec(0, "Z")}, false), true, "Z" + std::string(15, 'S')},
      {"cut record refused", ips({}, false) + rec(0, "ZZ").substr(0, 6), false, ""},
      {"bytes after EOF ignored", ips({rec(1, "Q")}) + "garbage", true, "SQ" + std::string(14, 'S')},
      {"three bytes", "PAT", false, ""},
      {"unknown magic", "HELLO-WORLD", false, ""},
  };
  for (const auto &c : cases) {
    bool ok = false;
    const std::string r = apply(src, c.patch, &ok);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
  }
}

// A BPS patch built by hand: numbers in the format's variable-length form,
// CRCs little-endian.
struct BpsWriter {
  std::string b = "BPS1";
  void num(uint64_t v) {
    for (;;) {
      const uint8_t x = v & 0x7F;
      v >>= 7;
      if (!v) {
        b += static_cast<char>(x | 0x80);
        return;
      }
      b += static_cast<char>(x);
      --v;
    }
  }
  void le(uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  }
  // Closes the patch with the source, target and patch CRCs.
  std::string finish(const std::string &source, uint32_t target_crc) {
    le(tarvicui_crc32_compute(source.data(), source.size()));
    le(target_crc);
    le(tarvicui_crc32_compute(b.data(), b.size()));
    return b;
  }
};

TEST(RomPatchFormats, MemoryNeedIsRefusedBeforeAllocation) {
  EXPECT_EQ(rom_patch_result_limit(0), size_t{16} << 20);
  EXPECT_EQ(rom_patch_result_limit(size_t{4} << 20), size_t{64} << 20);
  EXPECT_EQ(rom_patch_result_limit(size_t{1} << 40), size_t{1} << 30);
  // An IPS32 record near 4 GiB fails cleanly.
  std::string p = "IPS32";
  p += std::string("\xFF\xFF\xFF\x00\x00\x01Z", 7);
  p += "EEOF";
  bool ok = true;
  EXPECT_EQ(apply("src", p, &ok), "");
  EXPECT_FALSE(ok);
  // A BPS patch announcing a 2^40-byte target fails (with sound CRCs).
  const std::string src = "source";
  BpsWriter w;
  w.num(src.size());
  w.num(uint64_t{1} << 40);
  w.num(0);
  EXPECT_EQ(apply(src, w.finish(src, 0), &ok), "");
  EXPECT_FALSE(ok);
}

TEST(RomPatchFormats, BpsSourceReadAndTargetCopy) {
  const std::string src = "ABCDEFGH";
  BpsWriter w;
  w.num(src.size());
  w.num(12);
  w.num(0);
  w.num(((4 - 1) << 2) | 0);  // source read: ABCD
  w.num(((1 - 1) << 2) | 1);  // target read: one byte
  w.b += 'x';
  w.num(((7 - 1) << 2) | 3);  // target copy from the byte just written
  w.num((4 << 1) | 0);        // cursor +4: the 'x'
  const std::string target = "ABCDxxxxxxxx";
  const std::string b = w.finish(src, tarvicui_crc32_compute(target.data(), target.size()));
  bool ok = false;
  EXPECT_EQ(apply(src, b, &ok), target);
  EXPECT_TRUE(ok);
  // A wrong source is refused (its CRC differs).
  EXPECT_EQ(apply("ABCDEFGX", b, &ok), "");
  EXPECT_FALSE(ok);
}

TEST(RomPatchFormats, BpsRefusals) {
  const std::string src = "ABCDEFGH";
  const std::string target = "ABCD";
  const uint32_t crc = tarvicui_crc32_compute(target.data(), target.size());
  auto head = [&] {
    BpsWriter w;
    w.num(src.size());
    w.num(target.size());
    w.num(0);
    return w;
  };
  BpsWriter good = head();
  good.num(((4 - 1) << 2) | 0);
  BpsWriter overrun = head();
  overrun.num(((8 - 1) << 2) | 0);  // eight bytes into a four-byte target
  BpsWriter trailing = head();
  trailing.num(((4 - 1) << 2) | 0);
  trailing.b += 'z';  // an action byte left over before the footer
  BpsWriter wrong_size = head();
  wrong_size.b[4] = static_cast<char>(0x80 | 7);  // announces a 7-byte source
  wrong_size.num(((4 - 1) << 2) | 0);
  bool ok = false;
  EXPECT_EQ(apply(src, good.finish(src, crc), &ok), target);
  EXPECT_TRUE(ok);
  for (BpsWriter *w : {&overrun, &trailing, &wrong_size}) {
    EXPECT_EQ(apply(src, w->finish(src, crc), &ok), "");
    EXPECT_FALSE(ok);
  }
  // Numbers: at most ten bytes, the tenth exactly 0x80.
  const std::string ten = std::string(9, '\0') + "\x80";
  const std::string ten_bad = std::string(9, '\0') + "\x81";
  const std::string eleven = std::string(10, '\0') + "\x80";
  uint64_t v = 0;
  size_t pos = 0;
  EXPECT_EQ(bps_read_number(reinterpret_cast<const uint8_t *>(ten.data()), ten.size(), &pos, &v), 1);
  EXPECT_EQ(pos, 10u);
  pos = 0;
  EXPECT_EQ(bps_read_number(reinterpret_cast<const uint8_t *>(ten_bad.data()), ten_bad.size(), &pos, &v), 0);
  pos = 0;
  EXPECT_EQ(bps_read_number(reinterpret_cast<const uint8_t *>(eleven.data()), eleven.size(), &pos, &v), 0);
  pos = 0;
  EXPECT_EQ(bps_read_number(reinterpret_cast<const uint8_t *>("\x05"), 1, &pos, &v), 0);  // runs out
  pos = 0;
  EXPECT_EQ(bps_read_number(reinterpret_cast<const uint8_t *>("\x05\x81"), 2, &pos, &v), 1);
  EXPECT_EQ(v, 5u + 128u + 128u);
}

// IPS32 records and footer, the IPS footer that hides offset 0x454F46, the
// format detection table and the dispatch.
TEST(RomPatchFormats, Ips32DetectionAndDispatch) {
  const std::string src(8, 'S');
  auto rec32 = [](uint32_t offset, const std::string &data) {
    std::string r;
    for (int i = 3; i >= 0; --i) r += static_cast<char>(offset >> (8 * i));
    r += static_cast<char>(data.size() >> 8);
    r += static_cast<char>(data.size());
    return r + data;
  };
  const struct {
    const char *name;
    std::string patch;
    bool ok;
    std::string result;
  } cases[] = {
      {"IPS32 record", "IPS32" + rec32(2, "xy") + "EEOF", true, "SSxySSSS"},
      {"IPS32 record past the end", "IPS32" + rec32(0x10, "Z") + "EEOF", true, src + std::string(8, '\0') + "Z"},
      {"IPS32 run", "IPS32" + rec32(1, "") + std::string("\x00\x03q", 3) + "EEOF", true, "SqqqSSSS"},
      {"IPS32 without footer", "IPS32" + rec32(0, "A"), true, "A" + std::string(7, 'S')},
      {"IPS32 with fewer than 4 trailing bytes", "IPS32" + rec32(0, "A") + "EEO", true, "A" + std::string(7, 'S')},
      {"IPS32 cut record", "IPS32" + rec32(0, "AB").substr(0, 7), false, ""},
      {"IPS32 footer alone", "IPS32EEOF", true, src},
      {"IPS32 magic alone is too short", "IPS32", false, ""},
      {"IPS offset 0x454F46 is the footer", ips({}, false) + rec(0x454F46, "Q") + "tail", true, src},
      {"IPS short of a footer", "PATCH", false, ""},
      {"IPS run cut before its fill byte", ips({}, false) + rec(0, "") + std::string("\x00\x02", 2), false, ""},
  };
  for (const auto &c : cases) {
    bool ok = false;
    EXPECT_EQ(apply(src, c.patch, &ok), c.result) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
  auto u8 = [](const std::string &t) { return reinterpret_cast<const uint8_t *>(t.data()); };
  const struct {
    std::string data;
    int format;
  } formats[] = {{"", 0},        {"PAT", 0},       {"PATC", 0},       {"PATCH", 1}, {"IPS3", 0},
                 {"IPS32", 2},   {"BPS1", 3},      {"BPS1xyz", 3},    {"BPS", 0},   {"bps1", 0},
                 {"PATCHBPS1", 1}, {"XPATCH", 0}};
  for (const auto &f : formats) EXPECT_EQ(ips_detect_format(u8(f.data), f.data.size()), f.format) << f.data;
  EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
  // A patch starting with "PATCH" takes exactly the IPS road.
  const std::string p = ips({rec(3, "abc"), run(12, 2, 'r')});
  uint8_t *a = nullptr, *b = nullptr;
  size_t na = 0, nb = 0;
  ASSERT_EQ(rom_patch_apply(u8(src), src.size(), u8(p), p.size(), &a, &na), 1);
  ASSERT_EQ(ips_apply(u8(src), src.size(), u8(p), p.size(), &b, &nb), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a), na), std::string(reinterpret_cast<char *>(b), nb));
  std::free(a);
  std::free(b);
  // Arguments: missing outputs, a null source with a length, and an empty
  // source given as a null pointer.
  size_t n = 7;
  uint8_t *out = nullptr;
  EXPECT_EQ(rom_patch_apply(u8(src), src.size(), u8(p), p.size(), nullptr, &n), 0);
  EXPECT_EQ(rom_patch_apply(u8(src), src.size(), u8(p), p.size(), &out, nullptr), 0);
  EXPECT_EQ(rom_patch_apply(nullptr, 4, u8(p), p.size(), &out, &n), 0);
  EXPECT_EQ(rom_patch_apply(u8(src), src.size(), nullptr, 0, &out, &n), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 7u);
  const std::string p2 = ips({rec(1, "AB")});
  ASSERT_EQ(rom_patch_apply(nullptr, 0, u8(p2), p2.size(), &out, &n), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), std::string("\0AB", 3));
  std::free(out);
}

TEST(RomPatchFormats, GrowthDoublesFrom4096) {
  const struct {
    size_t capacity, needed, want;
  } cases[] = {{0, 1, 4096}, {0, 4096, 4096}, {0, 4097, 8192}, {4096, 100000, 131072}, {8192, 5000, 8192},
               {16, 17, 32}};
  for (const auto &c : cases) {
    uint8_t *buf = c.capacity ? static_cast<uint8_t *>(std::malloc(c.capacity)) : nullptr;
    if (buf) std::memset(buf, 0x5A, c.capacity);
    size_t cap = c.capacity;
    ASSERT_EQ(ips_grow(&buf, &cap, c.needed), 1) << c.needed;
    EXPECT_EQ(cap, c.want) << c.capacity << " for " << c.needed;
    if (c.capacity) {
      EXPECT_EQ(buf[c.capacity - 1], 0x5A) << "contents kept";
    }
    std::free(buf);
  }
  // A growth that cannot be had keeps the old buffer.
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(16));
  size_t cap = 16;
  EXPECT_EQ(ips_grow(&buf, &cap, SIZE_MAX / 2 + 2), 0);
  EXPECT_EQ(cap, 16u);
  ASSERT_NE(buf, nullptr);
  buf[15] = 1;
  std::free(buf);
}

// BPS actions in both directions, cursors, the empty target, metadata and
// every refusal of the decoder.
TEST(RomPatchFormats, BpsActionsAndCursors) {
  const std::string src = "ABCDEFGH";
  auto build = [&](uint64_t target_size, const std::function<void(BpsWriter &)> &actions,
                   const std::string &target, const std::string &meta = "") {
    BpsWriter w;
    w.num(src.size());
    w.num(target_size);
    w.num(meta.size());
    w.b += meta;
    actions(w);
    return w.finish(src, tarvicui_crc32_compute(target.data(), target.size()));
  };
  auto sgn = [](int64_t d) { return (static_cast<uint64_t>(d < 0 ? -d : d) << 1) | (d < 0 ? 1 : 0); };
  const struct {
    const char *name;
    std::string patch;
    bool ok;
    std::string result;
  } cases[] = {
      {"source copy forward then back", build(6, [&](BpsWriter &w) {
         w.num(((3 - 1) << 2) | 2), w.num(sgn(5));   // FGH, cursor ends at 8
         w.num(((3 - 1) << 2) | 2), w.num(sgn(-8));  // ABC
       }, "FGHABC"), true, "FGHABC"},
      {"metadata skipped", build(2, [&](BpsWriter &w) { w.num(((2 - 1) << 2) | 0); }, "AB", "{\"x\":1}"), true, "AB"},
      {"empty target", build(0, [](BpsWriter &) {}, ""), true, ""},
      {"target read", build(3, [&](BpsWriter &w) { w.num(((3 - 1) << 2) | 1), w.b += "xyz"; }, "xyz"), true, "xyz"},
      {"source copy before the start", build(2, [&](BpsWriter &w) { w.num(((2 - 1) << 2) | 2), w.num(sgn(-1)); },
                                            "AB"), false, ""},
      {"source copy past the end", build(2, [&](BpsWriter &w) { w.num(((2 - 1) << 2) | 2), w.num(sgn(7)); }, "H?"),
       false, ""},
      {"target copy of bytes not yet written", build(2, [&](BpsWriter &w) {
         w.num(((1 - 1) << 2) | 1), w.b += "x";
         w.num(((1 - 1) << 2) | 3), w.num(sgn(1));
       }, "xx"), false, ""},
      {"source read past the source", build(10, [&](BpsWriter &w) { w.num(((10 - 1) << 2) | 0); },
                                            src + "??"), false, ""},
      {"target read past the actions", build(4, [&](BpsWriter &w) { w.num(((4 - 1) << 2) | 1), w.b += "ab"; }, "ab"),
       false, ""},
      {"action missing", build(4, [&](BpsWriter &w) { w.num(((2 - 1) << 2) | 0); }, "AB"), false, ""},
      {"wrong target CRC", build(2, [&](BpsWriter &w) { w.num(((2 - 1) << 2) | 0); }, "XY"), false, ""},
      {"metadata past the actions", [&] {
         BpsWriter w;
         w.num(src.size());
         w.num(0);
         w.num(100);  // announced, not there
         return w.finish(src, 0);
       }(), false, ""},
      {"too short", "BPS1" + std::string(14, '\0'), false, ""},
  };
  for (const auto &c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(apply(src, c.patch, &ok), c.result) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
  // A damaged patch CRC is refused; so is a patch whose stored source CRC
  // is for another source of the same length.
  std::string good = build(2, [&](BpsWriter &w) { w.num(((2 - 1) << 2) | 0); }, "AB");
  bool ok = false;
  EXPECT_EQ(apply(src, good, &ok), "AB");
  std::string damaged = good;
  damaged.back() = static_cast<char>(damaged.back() ^ 1);
  EXPECT_EQ(apply(src, damaged, &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(apply("ABCDEFGX", good, &ok), "");
  EXPECT_FALSE(ok);
}

struct PatchFixture {
  Scratch s;
  std::string rom, patch, cache;
  TarvicLauncherCGameInfo g = psx_info();
  TarvicLauncherCSettings st = psx_settings();
  launcher_test::Model m;
  PatchFixture() {
    rom = s.file("game.sfc", std::string(64, 'R'));
    patch = s.file("fix.ips", ips({rec(4, "PATCHED")}));
    cache = (s.dir / "cache").string();
    std::filesystem::create_directory(cache);
    g.offer_rom_patch = 1;
    g.rom_patch_cache_dir = cache.c_str();
    m = init_model(&st, &g);
    // The chosen ROM as identification leaves a verified one.
    copy_str(m->rom_path, sizeof m->rom_path, rom.c_str());
    m->rom_present = 1;
    m->rom_verdict = 1;
    uint8_t d[20];
    tarvicui_sha1_compute(std::string(64, 'R').data(), 64, d);
    tarvicui_sha1_hex(d, m->file_sha1);
    launcher_model_set_rom_patch(m.get(), patch.c_str());
  }
};

TEST(RomPatchPrepare, TwiceKeepsOneCacheName) {
  PatchFixture f;
  ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
  EXPECT_STREQ(f.m->rom_patch_message, "Patch prepared and checksum-verified.");
  const std::string first = f.m->rom_patch_output_path;
  EXPECT_EQ(first.substr(0, f.cache.size() + 1), f.cache + "/");
  EXPECT_EQ(first.substr(first.size() - 4), ".sfc");
  const std::string patched = std::string(4, 'R') + "PATCHED" + std::string(64 - 11, 'R');
  EXPECT_EQ(slurp(first), patched);
  uint8_t d[20];
  char hex[41];
  tarvicui_sha1_compute(patched.data(), patched.size(), d);
  tarvicui_sha1_hex(d, hex);
  EXPECT_STREQ(f.m->settings.rom_patch_sha1, hex);
  EXPECT_STREQ(f.m->rom_patch_output_sha1, hex);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", tarvicui_crc32_compute(patched.data(), patched.size()));
  EXPECT_STREQ(f.m->settings.rom_patch_crc32, crc);
  EXPECT_STREQ(f.m->settings.rom_patch_source, f.rom.c_str());
  EXPECT_STREQ(launcher_model_effective_rom_path(f.m.get()), first.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
  EXPECT_EQ(first, f.m->rom_patch_output_path);
  EXPECT_EQ(entries(f.cache), 1);
}

TEST(RomPatchPrepare, FailureSentences) {
  {
    PatchFixture f;
    f.g.rom_patch_expected_sha1 = "0000000000000000000000000000000000000000";
    f.m->rom_patch_expected_sha1 = f.g.rom_patch_expected_sha1;
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
    EXPECT_STREQ(f.m->rom_patch_message, "This executable was built for a different patch release.");
    EXPECT_EQ(entries(f.cache), 0);
  }
  {
    PatchFixture f;
    f.m->rom_verdict = 2;
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
    EXPECT_STREQ(f.m->rom_patch_message, "The source ROM must verify before applying a patch.");
  }
  {
    PatchFixture f;
    f.m->rom_patch_cache_dir = nullptr;
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
    EXPECT_STREQ(f.m->rom_patch_message, "Patch file or cache directory is unavailable.");
  }
  {
    PatchFixture f;
    std::ofstream(f.patch, std::ios::binary) << "PATCH" << std::string("\x00\x00\x01\x00\x09Z", 6);
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
    EXPECT_STREQ(f.m->rom_patch_message, "Patch rejected: wrong source, invalid data, or checksum failure.");
  }
  {
    PatchFixture f;
    ::unlink(f.patch.c_str());
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
    EXPECT_STREQ(f.m->rom_patch_message, "Could not read the source ROM or patch file.");
  }
  {
    // A failed cache write leaves nothing: the cache folder is read-only.
    PatchFixture f;
    if (::geteuid() != 0) {
      ::chmod(f.cache.c_str(), 0555);
      EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
      EXPECT_STREQ(f.m->rom_patch_message, "Could not write the patched-ROM cache.");
      ::chmod(f.cache.c_str(), 0755);
    } else {
      // Root writes anywhere: make the cache file's name a folder instead.
      ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
      const std::string name = f.m->rom_patch_output_path;
      ::unlink(name.c_str());
      std::filesystem::create_directory(name);
      EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
      EXPECT_STREQ(f.m->rom_patch_message, "Could not write the patched-ROM cache.");
      EXPECT_TRUE(std::filesystem::is_directory(name));
      std::filesystem::remove(name);
    }
    EXPECT_EQ(entries(f.cache), 0);
  }
  {
    PatchFixture f;
    const std::string deep = f.cache + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
    f.m->rom_patch_cache_dir = deep.c_str();
    EXPECT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 0);
    EXPECT_STREQ(f.m->rom_patch_message, "The patched-ROM cache path is too long.");
  }
}

TEST(RomPatchPrepare, SwitchesAndOffPath) {
  PatchFixture f;
  launcher_model_toggle_rom_patch(f.m.get());  // off
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 0);
  ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
  EXPECT_STREQ(f.m->rom_patch_output_path, "");
  EXPECT_STREQ(f.m->settings.rom_patch_source, f.rom.c_str());
  EXPECT_STREQ(f.m->settings.rom_patch_sha1, "");
  launcher_model_clear_rom_patch(f.m.get());
  launcher_model_toggle_rom_patch(f.m.get());
  EXPECT_EQ(f.m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(f.m->rom_patch_message, "Select a patch file first.");
  EXPECT_STREQ(lm_path_extension("/a/b/game.sfc"), ".sfc");
  EXPECT_STREQ(lm_path_extension("/a/b.dir/game"), ".rom");
  EXPECT_STREQ(lm_path_extension("game.verylongextn"), ".rom");
  char out[600];
  ASSERT_EQ(lm_msu1_target_path("/roms/game.sfc", out, sizeof out), 1);
  EXPECT_STREQ(out, "/roms/game.msu1.sfc");
}

}  // namespace
