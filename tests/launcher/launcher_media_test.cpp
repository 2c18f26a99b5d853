// The launcher's medium: cartridge identification with the launcher's own
// digests, disc slots (binding, sibling filling), START FROM rules and the
// hand-over, disc notes and the sidecar files.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_digests.h"
#include "launcher_fixture.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

std::string hex(const uint8_t *d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", d[i]), s += b;
  return s;
}

TarvicLauncherCGameInfo snes_media_info() {
  TarvicLauncherCGameInfo g{};
  g.title = "Brisk Quest";
  g.console_id = "snes";
  g.media_noun = nullptr;
  return g;
}

}  // namespace

TEST(LauncherDigests, PublishedVectors) {
  EXPECT_EQ(tarvicui_crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(tarvicui_crc32_compute("123456789", 9), 0xCBF43926u);
  uint8_t d256[32], d1[20];
  tarvicui_sha256_compute("abc", 3, d256);
  EXPECT_EQ(hex(d256, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  tarvicui_sha1_compute("abc", 3, d1);
  EXPECT_EQ(hex(d1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes: the completion needs a second final block.
  const char *two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  tarvicui_sha256_compute(two, 56, d256);
  EXPECT_EQ(hex(d256, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  tarvicui_sha1_compute(two, 56, d1);
  EXPECT_EQ(hex(d1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // Lengths around the block edge against libcrypto.
  for (const size_t n : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(65)}) {
    const std::string a(n, 'q');
    uint8_t want256[32], want1[20];
    SHA256(reinterpret_cast<const unsigned char *>(a.data()), n, want256);
    SHA1(reinterpret_cast<const unsigned char *>(a.data()), n, want1);
    tarvicui_sha256_compute(a.data(), a.size(), d256);
    tarvicui_sha1_compute(a.data(), a.size(), d1);
    EXPECT_EQ(hex(d256, 32), hex(want256, 32)) << n;
    EXPECT_EQ(hex(d1, 20), hex(want1, 20)) << n;
  }
  char text[41];
  const uint8_t zero[20] = {};
  tarvicui_sha1_hex(zero, text);
  EXPECT_EQ(std::string(text), std::string(40, '0'));
}

// The launcher's digests against libcrypto and zlib (test oracles only), on
// both of its SHA roads: the
// lengths around the 64-byte block edge, then random buffers at every
// alignment, with lengths that leave every remainder of the CRC's 8-byte
// steps.
TEST(LauncherDigests, AgainstLibraries) {
  std::mt19937 rng(104);
  std::vector<uint8_t> pool(1 << 16);
  for (uint8_t &b : pool) b = static_cast<uint8_t>(rng());
  std::vector<std::pair<size_t, size_t>> spans;  // offset, length
  for (const size_t n : {0, 1, 7, 8, 9, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) spans.emplace_back(0, n);
  for (int i = 0; i < 200; ++i) spans.emplace_back(rng() % 64, rng() % 5000);
  spans.emplace_back(3, pool.size() - 3);
  // Both roads: the processor's SHA instructions (where it has them) and the
  // portable code.
  for (const int instructions : {1, 0})
    for (const auto &[offset, n] : spans) {
      tarvicui_digests_allow_sha_instructions(instructions);
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << n << " instructions " << instructions);
      const uint8_t *p = pool.data() + offset;
      uint8_t d256[32], want256[32], d1[20], want1[20];
      tarvicui_sha256_compute(p, n, d256);
      SHA256(p, n, want256);
      tarvicui_sha1_compute(p, n, d1);
      SHA1(p, n, want1);
      EXPECT_EQ(hex(d256, 32), hex(want256, 32));
      EXPECT_EQ(hex(d1, 20), hex(want1, 20));
      EXPECT_EQ(tarvicui_crc32_compute(p, n), crc32(0L, p, static_cast<uInt>(n)));
    }
  tarvicui_digests_allow_sha_instructions(1);
  // The empty input hashes to the published digests, pointer or not.
  uint8_t d256[32], d1[20];
  tarvicui_sha256_compute(nullptr, 0, d256);
  EXPECT_EQ(hex(d256, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  tarvicui_sha1_compute(nullptr, 0, d1);
  EXPECT_EQ(hex(d1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The hex text of a digest: lower case, high nibble first.
  const uint8_t mixed[20] = {0x00, 0x0f, 0xf0, 0xab, 0xcd, 0xef, 0x12, 0x34, 0x56, 0x78,
                             0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xff};
  char text[41];
  std::memset(text, 'x', sizeof text);
  tarvicui_sha1_hex(mixed, text);
  EXPECT_STREQ(text, "000ff0abcdef123456789abcdef00123456789ff");
}

// A null buffer counts as an empty one whatever size comes with it: CRC 0 and
// the empty message's SHA-256.
TEST(LauncherDigests, NullBufferIsEmptyAtAnySize) {
  for (const size_t n : {size_t(0), size_t(1), size_t(9), size_t(64), size_t(1) << 20}) {
    SCOPED_TRACE(testing::Message() << "size " << n);
    EXPECT_EQ(tarvicui_crc32_compute(nullptr, n), 0u);
    uint8_t d256[32];
    std::memset(d256, 0xA5, sizeof d256);
    tarvicui_sha256_compute(nullptr, n, d256);
    EXPECT_EQ(hex(d256, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
  // A real buffer of size 0 is empty too.
  EXPECT_EQ(tarvicui_crc32_compute("123456789", 0), 0u);
}

TEST(LauncherCartridge, IdentificationVerdicts) {
  Scratch dir;
  const std::string rom(1048576, '\x5a');
  const std::string headered = std::string(512, 'H') + rom;
  const std::string rom_path = dir.file("game.sfc", rom);
  const std::string headered_path = dir.file("game.smc", headered);
  const std::string zip_path = dir.file("game.zip", std::string("PK\x03\x04", 4) + "rest");
  const std::string empty_path = dir.file("empty.sfc", "");
  const std::string missing = (dir.dir / "gone.sfc").string();
  uint8_t sha1[20];
  tarvicui_sha1_compute(rom.data(), rom.size(), sha1);
  char sha1_hex[41];
  tarvicui_sha1_hex(sha1, sha1_hex);
  char crc_text[9];
  std::snprintf(crc_text, sizeof crc_text, "%08x", tarvicui_crc32_compute(rom.data(), rom.size()));

  const TarvicLauncherCRomCandidate unsupported_then_supported[] = {
      {"Brisk Quest (Proto)", nullptr, sha1_hex, nullptr, 0, nullptr},
      {"Brisk Quest (USA)", nullptr, nullptr, crc_text, 1, nullptr}};
  const TarvicLauncherCRomCandidate only_unsupported[] = {
      {"Brisk Quest (Beta)", nullptr, nullptr, crc_text, 0, "Betas lack the last level."},
      {"Brisk Quest (USA)", nullptr, nullptr, "00000000", 1, nullptr}};
  const TarvicLauncherCRomCandidate unsupported_alone[] = {
      {"Brisk Quest (Beta)", nullptr, nullptr, crc_text, 0, nullptr}};
  const TarvicLauncherCRomCandidate other[] = {{"Other (USA)", nullptr, nullptr, "00000000", 1, nullptr}};

  struct Case {
    const char *name;
    const std::string *path;
    const TarvicLauncherCRomCandidate *rows;
    int count;
    int verdict;
    const char *message;  // prefix
    const char *headline;
  };
  const Case cases[] = {
      {"no fingerprints, plain file", &rom_path, nullptr, 0, 2, "", "ROM not verified"},
      {"no fingerprints, ZIP", &zip_path, nullptr, 0, 5,
       "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.",
       "Archive, not a ROM"},
      {"a later supported row wins", &rom_path, unsupported_then_supported, 2, 1, "", "ROM verified"},
      {"a 512-byte header is skipped", &headered_path, unsupported_then_supported, 2, 1, "", "ROM verified"},
      {"unsupported match with a note", &rom_path, only_unsupported, 2, 3,
       "This is Brisk Quest (Beta). Brisk Quest needs Brisk Quest (USA) (CRC32 00000000). Betas lack the last "
       "level. Try the US cart.",
       "Wrong ROM"},
      {"no fingerprints and nothing supported", &rom_path, unsupported_alone, 1, 2, "", "ROM not verified"},
      {"no row matches", &rom_path, other, 1, 4,
       "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
       "dump. Brisk Quest needs Other (USA) (CRC32 00000000). Try the US cart.",
       "ROM not recognized"},
      {"empty file", &empty_path, nullptr, 0, 6, "This file is empty.", "ROM unreadable"},
      {"missing file", &missing, nullptr, 0, 6, "This file could not be opened. It may have been moved or deleted.",
       "ROM unreadable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TarvicLauncherCGameInfo g = snes_media_info();
    g.rom_candidates = c.rows;
    g.rom_candidate_count = c.count;
    g.identify_hint = "Try the US cart.";
    Model m = init_model(nullptr, &g);
    launcher_model_set_rom(m.get(), c.path->c_str());
    EXPECT_EQ(m->rom_verdict, c.verdict);
    EXPECT_STREQ(m->rom_message, c.message);
    char head[64];
    launcher_model_rom_headline(m.get(), head, sizeof head);
    EXPECT_STREQ(head, c.headline);
  }
  // Hashes and the size text of the plain image; the headered one hashes the same.
  TarvicLauncherCGameInfo g = snes_media_info();
  Model m = init_model(nullptr, &g);
  launcher_model_set_rom(m.get(), headered_path.c_str());
  EXPECT_STREQ(m->file_sha1, sha1_hex);
  launcher_model_set_rom(m.get(), rom_path.c_str());
  EXPECT_STREQ(m->file_sha1, sha1_hex);
  EXPECT_STREQ(m->size_text, "1.00 MB (8 Mbit)");
  launcher_model_set_rom(m.get(), missing.c_str());
  EXPECT_STREQ(m->size_text, "--");
}

TEST(LauncherCartridge, TitleDigestsAndReport) {
  Scratch dir;
  const std::string rom(4096, '\x11');
  const std::string path = dir.file("a.nes", std::string("NES\x1a", 4) + std::string(12, '\0') + rom);
  uint8_t sha256[32];
  tarvicui_sha256_compute(rom.data(), rom.size(), sha256);
  TarvicLauncherCGameInfo g = snes_media_info();
  g.console_id = "nes";
  g.media_noun = "Cartridge";
  g.rom_sha256 = sha256;
  g.rom_sha256_count = 1;
  g.rom_crc32 = tarvicui_crc32_compute(rom.data(), rom.size());
  g.has_rom_crc32 = 1;
  Model m = init_model(nullptr, &g);
  launcher_model_set_rom(m.get(), path.c_str());
  EXPECT_TRUE(m->crc_matched);
  EXPECT_TRUE(m->sha256_matched);
  EXPECT_EQ(m->rom_verdict, 1);
  EXPECT_TRUE(launcher_model_rom_verified(m.get()));
  char report[2048];
  const int n = launcher_model_rom_report(m.get(), report, sizeof report);
  EXPECT_EQ(n, static_cast<int>(std::strlen(report)));
  EXPECT_EQ(std::string(report).rfind(
                "Brisk Quest: Cartridge verified\nFile: " + path + "\nSHA-256: " + hex(sha256, 32) + "\n", 0),
            0u);
  EXPECT_NE(std::string(report).find("Required: the ROM it was built from (SHA-256 " + hex(sha256, 32) + ")\n"),
            std::string::npos);
  // One changed byte: wrong dump against the title's digests.
  std::string bad = rom;
  bad[7] = 1;
  const std::string bad_path = dir.file("b.nes", std::string("NES\x1a", 4) + std::string(12, '\0') + bad);
  launcher_model_set_rom(m.get(), bad_path.c_str());
  EXPECT_FALSE(m->crc_matched);
  EXPECT_EQ(m->rom_verdict, 4);
}

namespace {

struct DiscSet {
  Scratch dir;
  std::string d1, d2;
  TarvicLauncherCDisc rows[3];
  DiscSet() {
    fs::create_directories(dir.dir / "set");
    d1 = dir.file("set/Kestrane (USA) (Disc 1).cue", "FILE");
    d2 = (dir.dir / "set/Kestrane (USA) (Disc 2).cue").string();
    rows[0] = TarvicLauncherCDisc{{1}, nullptr, "defaults/Kestrane (USA) (Disc 1).cue"};
    rows[1] = TarvicLauncherCDisc{{2}, nullptr, "defaults/Kestrane (USA) (Disc 2).cue"};
    rows[2] = TarvicLauncherCDisc{{0}, "Bonus", "defaults/bonus.cue"};
  }
  TarvicLauncherCGameInfo info(int count = 3) {
    TarvicLauncherCGameInfo g = psx_info();
    g.discs = rows;
    g.disc_count = count;
    return g;
  }
};

}  // namespace

TEST(LauncherDiscs, SlotsLabelsAndBinding) {
  DiscSet s;
  TarvicLauncherCGameInfo g = s.info();
  TarvicLauncherCSettings st = psx_settings();
  Model m = init_model(&st, &g);
  EXPECT_EQ(launcher_model_disc_count(m.get()), 3);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Bonus");
  EXPECT_EQ(launcher_model_disc_number(m.get(), 2), 3);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 3), "");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "Kestrane (USA) (Disc 2).cue");

  // Disc 2's user path written with backslashes binds disc 2 when chosen.
  launcher_model_set_disc_path(m.get(), 1, "C:\\games\\k2.cue");
  launcher_model_set_rom(m.get(), "C:/games/k2.cue");
  EXPECT_EQ(m->disc_selected, 1);
  EXPECT_EQ(m->settings.disc_number, 2);
  // Same stem as two discs: neither is selected; the file becomes the
  // selected disc's user path.
  launcher_model_set_disc_path(m.get(), 0, "/a/twin.cue");
  launcher_model_set_disc_path(m.get(), 2, "/b/twin.bin");
  launcher_model_set_rom(m.get(), "/c/TWIN.iso");
  EXPECT_EQ(m->disc_selected, 1);
  EXPECT_STREQ(m->disc_paths[1], "/c/TWIN.iso");
  // Unique stem, other folder and case: that disc.
  launcher_model_set_rom(m.get(), "/elsewhere/K2.CUE");
  EXPECT_EQ(m->disc_selected, 1);
  launcher_model_set_disc_path(m.get(), 0, s.d1.c_str());
  launcher_model_select_disc(m.get(), 0);
  EXPECT_EQ(m->disc_selected, 0);
  EXPECT_STREQ(m->rom_path, s.d1.c_str());
  EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);
}

TEST(LauncherDiscs, SiblingFill) {
  DiscSet s;
  TarvicLauncherCGameInfo g = s.info(2);
  Model m = init_model(nullptr, &g);
  launcher_model_set_disc_path(m.get(), 0, s.d1.c_str());
  // Disc 2 is missing: nothing is stored.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);
  EXPECT_STREQ(m->disc_paths[1], "");
  s.dir.file("set/Kestrane (USA) (Disc 2).cue", "FILE");
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
  EXPECT_STREQ(m->disc_paths[1], s.d2.c_str());
  // A readable disc is left alone.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);

  // "Disc 10" is not "Disc 1": a path that only holds "Disc 10" gives nothing.
  DiscSet t;
  const std::string ten = t.dir.file("Saga Disc 10 extra.cue", "FILE");
  t.dir.file("Saga Disc 20 extra.cue", "FILE");
  TarvicLauncherCDisc rows[2] = {{{1}, nullptr, "defaults/a.cue"}, {{2}, nullptr, "defaults/b.cue"}};
  TarvicLauncherCGameInfo g2 = psx_info();
  g2.discs = rows;
  g2.disc_count = 2;
  Model m2 = init_model(nullptr, &g2);
  launcher_model_set_disc_path(m2.get(), 0, ten.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m2.get()), 0);
  EXPECT_STREQ(m2->disc_paths[1], "");
  // The second form: the word followed directly by the number.
  const std::string cd1 = t.dir.file("game_cd1.bin", "X");
  const std::string cd2_lower = t.dir.file("game_cd2.bin", "X");
  launcher_model_set_disc_path(m2.get(), 0, cd1.c_str());
  EXPECT_STREQ(m2->rom_path, cd1.c_str());
  EXPECT_EQ(launcher_model_autofill_sibling_discs(m2.get()), 1);
  EXPECT_STREQ(m2->disc_paths[1], cd2_lower.c_str());
}

TEST(LauncherStartFrom, SelectionRulesAndHandover) {
  DiscSet s;
  TarvicLauncherCGameInfo g = s.info(2);
  Model m = init_model(nullptr, &g);
  launcher_model_set_disc_path(m.get(), 0, s.d1.c_str());
  int slot = 7;
  const char *path = "x";
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(path, nullptr);

  static LauncherStartEntry rows[50] = {};
  rows[0].kind = 1, rows[0].slot = 4, rows[0].disc_number = 2;
  rows[1].kind = 2;
  std::snprintf(rows[1].path, sizeof rows[1].path, "/saves/r.krpl");
  rows[2].kind = 9;
  const int32_t summary[4] = {1, 2, 3, 4};
  launcher_model_set_start_entries(m.get(), rows, 100, summary);
  EXPECT_EQ(launcher_model_start_count(m.get()), 48);
  launcher_model_set_start_entries(m.get(), rows, 3, summary);
  EXPECT_EQ(launcher_model_start_count(m.get()), 3);
  EXPECT_EQ(m->start_summary[2], 3);
  EXPECT_EQ(m->start_summary[3], 4);
  launcher_model_set_start_entries(m.get(), rows, 3, nullptr);
  EXPECT_EQ(m->start_summary[0], 0);

  m->settings.record_replay = 1;
  launcher_model_select_start(m.get(), 0);  // saved on disc 2: disc 2 selected
  EXPECT_EQ(launcher_model_start_selected(m.get()), 0);
  EXPECT_EQ(m->disc_selected, 1);
  EXPECT_EQ(m->settings.record_replay, 0);
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 1);
  EXPECT_EQ(slot, 4);
  // Another disc than the save's clears the selection.
  launcher_model_select_disc(m.get(), 0);
  EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
  launcher_model_select_start(m.get(), 1);
  EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), 2);
  EXPECT_STREQ(path, "/saves/r.krpl");
  launcher_model_toggle_record_replay(m.get());
  EXPECT_EQ(m->settings.record_replay, 1);
  EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
  launcher_model_select_start(m.get(), 2);  // an unknown kind
  EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
  EXPECT_EQ(launcher_model_start_entry(m.get(), 3), nullptr);
}

namespace {

TarvicLauncherCDiscVerify g_reply;
int disc_reply(const char *, TarvicLauncherCDiscVerify *out) {
  *out = g_reply;
  return 1;
}

}  // namespace

TEST(LauncherDiscNotes, SerialRefusalRevealedTwice) {
  Scratch dir;
  const std::string disc = dir.file("d.cue", "FILE");
  g_reply = TarvicLauncherCDiscVerify{};
  g_reply.verdict = 3;
  g_reply.serial_judgement = 2;
  std::snprintf(g_reply.serial, sizeof g_reply.serial, "SLUS-12345");
  std::snprintf(g_reply.expected_serials, sizeof g_reply.expected_serials, "SCUS-00001");
  TarvicLauncherCGameInfo g = psx_info();
  g.disc_verify = disc_reply;
  Model m = init_model(nullptr, &g, disc.c_str());
  char note[256];
  int serial = 0;
  launcher_model_disc_note(m.get(), note, sizeof note, &serial);
  EXPECT_STREQ(note, "This disc is SLUS-12345. This build needs SCUS-00001.");
  EXPECT_EQ(serial, 1);
  EXPECT_TRUE(launcher_model_disc_serial_refused(m.get()));
  EXPECT_TRUE(launcher_model_disc_note_reveal(m.get()));
  EXPECT_TRUE(launcher_model_disc_note_reveal(m.get()));
  EXPECT_FALSE(launcher_model_disc_note_reveal(m.get()));
  g_reply.serial[0] = '\0';
  launcher_model_set_rom(m.get(), disc.c_str());
  launcher_model_disc_note(m.get(), note, sizeof note, &serial);
  EXPECT_STREQ(note, "No serial was found on this disc. This build needs SCUS-00001.");
  EXPECT_TRUE(launcher_model_disc_note_reveal(m.get()));
  // Without a port check the fixed acceptance answers.
  TarvicLauncherCGameInfo plain = psx_info();
  Model p = init_model(nullptr, &plain, disc.c_str());
  EXPECT_STREQ(p->disc_check.serial, "UNKN-00000");
  EXPECT_EQ(p->disc_check.verdict, 1);
  EXPECT_STREQ(p->disc_check.region, "NTSC-U");
}

TEST(LauncherDiscs, LockedSelectionKeepsTheFile) {
  Scratch dir;
  const std::string a = dir.file("a.cue", "A"), b = dir.file("b.cue", "B");
  int calls = 0;
  static int *s_calls;
  s_calls = &calls;
  TarvicLauncherCGameInfo g = psx_info();
  g.disc_selection_locked = 1;
  g.disc_verify = [](const char *, TarvicLauncherCDiscVerify *out) {
    ++*s_calls;
    out->verdict = 1;
    return 1;
  };
  Model m = init_model(nullptr, &g, a.c_str());
  const int after_init = calls;
  launcher_model_set_rom(m.get(), b.c_str());
  launcher_model_set_rom(m.get(), nullptr);
  EXPECT_STREQ(m->rom_path, a.c_str());
  EXPECT_EQ(calls, after_init);
  launcher_model_set_rom(m.get(), a.c_str());
  EXPECT_EQ(calls, after_init + 1);
}

TEST(LauncherSidecars, ReadWriteAndOrder) {
  Scratch dir;
  const std::string rom = dir.file("rom.sfc", "R");
  const std::string other = dir.file("other.sfc", "O");
  launcher_set_exe_dir(dir.dir.c_str());
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  fs::create_directories(dir.dir / "work");
  ASSERT_EQ(::chdir((dir.dir / "work").c_str()), 0);

  // CR LF is stripped; the executable's folder is read after the working one.
  lm_write_sidecar_in_dir(dir.dir.c_str(), "rom.cfg", (rom + "\r").c_str());
  char out[1024];
  TarvicLauncherCGameInfo g = snes_media_info();
  EXPECT_TRUE(lm_load_cached_rom_path(&g, nullptr, out));
  EXPECT_STREQ(out, rom.c_str());
  lm_write_sidecar_in_dir("", "rom.cfg", other.c_str());
  EXPECT_TRUE(lm_load_cached_rom_path(&g, "", out));
  EXPECT_STREQ(out, other.c_str());
  // An initial path that exists wins.
  EXPECT_FALSE(lm_load_cached_rom_path(&g, rom.c_str(), out));
  // A first line over 1023 characters counts as absent.
  std::ofstream(dir.dir / "work" / "rom.cfg") << std::string(1500, 'x') << "\n";
  EXPECT_TRUE(lm_load_cached_rom_path(&g, nullptr, out));
  EXPECT_STREQ(out, rom.c_str());
  // An empty value removes the file; no temporary file stays.
  lm_write_sidecar_in_dir(dir.dir.c_str(), "rom.cfg", "");
  EXPECT_FALSE(fs::exists(dir.dir / "rom.cfg"));
  for (const auto &e : fs::directory_iterator(dir.dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
  char joined[16];
  EXPECT_FALSE(lm_cache_candidate_path("/a/long/folder", "rom.cfg", joined, sizeof joined));
  EXPECT_TRUE(lm_cache_candidate_path("/a", "x/rom.cfg", joined, sizeof joined));
  EXPECT_STREQ(joined, "x/rom.cfg");
  ASSERT_EQ(::chdir(cwd), 0);
  launcher_set_exe_dir("");
}

TEST(LauncherMedia, OverLongPathsAreRefusedNotCut) {
  Scratch dir;
  const std::string disc = dir.file("d.cue", "D");
  TarvicLauncherCGameInfo g = psx_info();
  g.host_keeps_sidecars = 1;
  Model m = init_model(nullptr, &g, disc.c_str());
  const std::string longer = "/" + std::string(600, 'a') + ".cue";
  launcher_model_set_rom(m.get(), longer.c_str());
  EXPECT_STREQ(m->rom_path, disc.c_str());
  EXPECT_STREQ(m->rom_message, "That path is too long.");
  const std::string bios_before = m->settings.bios_path;
  launcher_model_request_bios_path(m.get(), longer.c_str());
  EXPECT_EQ(std::string(m->settings.bios_path), bios_before);
  EXPECT_STREQ(m->bios_message, "That path is too long.");
  EXPECT_TRUE(m->bios_rejected);
  launcher_model_set_bios_path(m.get(), longer.c_str());
  EXPECT_EQ(std::string(m->settings.bios_path), bios_before);
}
