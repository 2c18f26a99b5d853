// Runtime disc and BIOS resolution: which candidate wins, what the player is
// told when none is usable.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/discovery.h"
#include "app/runtime_resolve.h"
#include "app/start_status.h"
#include "app_fixture.h"
#include "cdrom/disc_launch.h"
#include "core/bios_backend.h"

namespace {

using kelvantor::apptest::kScph1001Crc;
using kelvantor::apptest::kScph5552Crc;
using kelvantor::apptest::sles_disc;
using kelvantor::apptest::slus_disc;
using kelvantor::apptest::TempTree;

class RuntimeResolve : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    command_line_reset_for_tests();
    start_status_reset_for_tests();
    psx_bios_registry_reset_for_tests();
    g_headless = true;
    s_openbios_allowed = true;
    bios_set_own_image_path("");
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    err_ = testing::internal::GetCapturedStderr();
    command_line_reset_for_tests();
    start_status_reset_for_tests();
    s_openbios_allowed = true;
    TempTree::TearDown();
  }
  // Standard error so far (ends the capture and starts a new one).
  std::string err() {
    err_ += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return err_;
  }
  std::string bios(const std::string &cli, bool given) { return resolve_bios_for_runtime(cli, exe().c_str(), given); }
  std::string disc(const std::string &configured, const std::string &cli, const std::string &serial) {
    return resolve_disc_for_runtime(configured, cli, serial, exe().c_str());
  }

 private:
  std::string err_;
};

TEST_F(RuntimeResolve, TheBundledOpenBiosIsUsedWithoutAPlayerChoice) {
  const fs::path own = write_image("bios/openbios.bin", 524288, 0xA5A5A5A5);
  EXPECT_EQ(bios("", false), own.string());
  EXPECT_EQ(player_message_seq(), 0u);
  EXPECT_EQ(s_bios_exe_dir, root().string());
}

TEST_F(RuntimeResolve, APlayerBiosThatPassesTheCheckWins) {
  write_image("bios/openbios.bin", 524288, 0xA5A5A5A5);
  const fs::path retail = write_image("dumps/my bios.bin", 524288, kScph1001Crc);
  EXPECT_EQ(bios(retail.string(), true), retail.string());
  // The same file named in bios.cfg, relative to the executable folder.
  write("bios.cfg", "dumps/my bios.bin\r\n");
  EXPECT_EQ(bios("bios/SCPH5552.BIN", false), retail.string());
}

TEST_F(RuntimeResolve, AWrongPlayerBiosFallsBackToTheBundledImage) {
  const fs::path own = write_image("bios/openbios.bin", 524288, 0xA5A5A5A5);
  const fs::path wrong = write_image("dumps/wrong.bin", 524288, 0x11111111);
  EXPECT_EQ(bios(wrong.string(), true), own.string());
  EXPECT_EQ(player_message_title(), "BIOS Mismatch");
  EXPECT_NE(err().find("CRC32 11111111"), std::string::npos);
  // A bios.cfg naming a missing file does not stop the fallback either.
  write("bios.cfg", "gone.bin\n");
  EXPECT_EQ(bios("", false), own.string());
}

TEST_F(RuntimeResolve, NoUsableBiosAnswersEmptyWithTheReason) {
  // No bundled image: the player message says what is missing.
  EXPECT_EQ(bios("", false), "");
  EXPECT_EQ(player_message_title(), "Bundled BIOS Missing");
  EXPECT_NE(player_message_text().find("bios/openbios.bin"), std::string::npos);
  // A bundled file of the wrong size is not the image either.
  write("bios/openbios.bin", "short");
  EXPECT_EQ(bios("", false), "");
  // Without the open BIOS allowed, a wrong player BIOS leaves nothing.
  s_openbios_allowed = false;
  const fs::path wrong = write_image("dumps/wrong.bin", 524288, 0x22222222);
  EXPECT_EQ(bios(wrong.string(), true), "");
  EXPECT_EQ(player_message_title(), "BIOS Mismatch");
  // And no BIOS at all: the player is told to supply one.
  EXPECT_EQ(bios("", false), "");
  EXPECT_NE(err().find("Supply it on the command line:  --bios <path>"), std::string::npos);
}

TEST_F(RuntimeResolve, ACompiledBackendIsActivatedForItsImage) {
  static const BiosImageInfo info = {0, 0, 0, 0, 0, 524288, 0x33333333, 0, "", "RETAIL1", 0};
  static const BiosBackend backend = {&info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  ASSERT_EQ(psx_bios_register(&backend), 1);
  const fs::path image = write_image("bios/mine.bin", 524288, 0x33333333);
  EXPECT_EQ(bios(image.string(), true), image.string());
  EXPECT_EQ(psx_bios_active, &backend);
  // With compiled backends and no backend of the build's own, a known retail
  // image without compiled code is refused, and there is no open BIOS.
  const fs::path retail = write_image("bios/retail.bin", 524288, kScph5552Crc);
  EXPECT_EQ(bios(retail.string(), true), "");
  EXPECT_NE(player_message_text().find("RETAIL1 (512 KB)"), std::string::npos);
  psx_bios_registry_reset_for_tests();
}

TEST_F(RuntimeResolve, ACommandLineDiscIsCheckedAndNeverReplaced) {
  write("disc.cfg", slus_disc().string() + "\n");
  EXPECT_EQ(disc("", slus_disc().string(), "SLUS-12345"), slus_disc().string());
  // The wrong disc on the command line: no fallback to the configured disc or disc.cfg.
  EXPECT_EQ(disc(slus_disc().string(), sles_disc().string(), "SLUS_123.45"), "");
  EXPECT_EQ(wrong_disc_sentence(), "This disc is SLES-54321. This build needs SLUS-12345.");
  EXPECT_EQ(player_message_title(), "Disc verification failed");
  // A track file given on the command line mounts its cue sheet.
  const fs::path bin = slus_disc().parent_path() / "app_slus (Track 01).bin";
  ASSERT_TRUE(fs::exists(bin));
  EXPECT_EQ(disc("", bin.string(), "SLUS-12345"), slus_disc().string());
  // A missing file is refused with its own message.
  EXPECT_EQ(disc("", (root() / "none.cue").string(), ""), "");
  EXPECT_EQ(player_message_title(), "Disc Image Not Found");
  EXPECT_TRUE(wrong_disc_sentence().empty());
}

TEST_F(RuntimeResolve, ConfiguredDiscThenDiscCfg) {
  fs::copy_file(slus_disc().parent_path() / "app_slus (Track 01).bin", root() / "app_slus (Track 01).bin");
  fs::copy_file(slus_disc(), root() / "app_slus.cue");
  // A relative configured disc is looked up from the executable folder first.
  write("disc.cfg", sles_disc().string() + "\n");
  EXPECT_EQ(disc("app_slus.cue", "", ""), (root() / "app_slus.cue").string());
  // An unusable configured disc gives way to disc.cfg.
  EXPECT_EQ(disc("missing.cue", "", ""), sles_disc().string());
  EXPECT_EQ(disc("app_slus.cue", "", "SLES-54321"), sles_disc().string());
  // Nothing usable: empty, and the player is told how to give the disc.
  fs::remove(root() / "disc.cfg");
  EXPECT_EQ(disc("missing.cue", "", ""), "");
  EXPECT_NE(err().find("kelvantor: headless — cannot prompt for 'Select "), std::string::npos);
}

TEST_F(RuntimeResolve, SessionDiscIsTheChosenDiscWithoutAModPlan) {
  EXPECT_EQ(session_disc_path("/games/x.cue"), "/games/x.cue");
  EXPECT_EQ(session_disc_path(""), "");
}

TEST_F(RuntimeResolve, MatchSessionBiosTokens) {
  static const BiosImageInfo retail_info = {0, 0, 0, 0, 0, 524288, kScph1001Crc, 0, "", "SCPH1001", 0};
  static const BiosImageInfo own_info = {0, 0, 0, 0, 0, 524288, 0x44444444, 0, "", "OPENBIOS", 1};
  static const BiosBackend retail = {&retail_info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  static const BiosBackend own = {&own_info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  psx_bios_register(&retail);
  psx_bios_register(&own);
  const fs::path own_file = write_image("bios/openbios.bin", 524288, 0x44444444);
  const fs::path retail_file = write_image("dumps/r.bin", 524288, kScph1001Crc);
  std::string found = "x", label = "x";
  EXPECT_FALSE(resolve_match_session_bios_path(nullptr, 0, "", "", exe().c_str(), &found, &label));
  EXPECT_FALSE(resolve_match_session_bios_path("scph5501", 0, "", "", exe().c_str(), &found, &label));
  EXPECT_TRUE(resolve_match_session_bios_path("openbios", 0, "", "", exe().c_str(), &found, &label));
  EXPECT_EQ(found, "");
  // The build's own image is skipped; the retail image is accepted for CRC 0 or its CRC.
  EXPECT_TRUE(resolve_match_session_bios_path("scph1001", 0, own_file.string(), retail_file.string(),
                                              exe().c_str(), &found, &label));
  EXPECT_EQ(found, retail_file.string());
  EXPECT_EQ(label, "SCPH1001");
  EXPECT_TRUE(resolve_match_session_bios_path("scph1001", 0x55555555, retail_file.string(), "", exe().c_str(),
                                              &found, &label));
  EXPECT_EQ(found, "");
  psx_bios_registry_reset_for_tests();
}

}  // namespace
