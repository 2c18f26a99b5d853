// The disc and BIOS launch checks start-up relies on: boot serials, the path
// to mount, the disc verdicts with their player messages and BIOS matching.
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/start_status.h"
#include "app_fixture.h"
#include "cdrom/disc_launch.h"
#include "core/bios_backend.h"

namespace {

using kelvantor::apptest::kScph1001Crc;
using kelvantor::apptest::sles_disc;
using kelvantor::apptest::slus_disc;
using kelvantor::apptest::TempTree;
namespace fs = std::filesystem;

TEST(BootSerial, ScannedFromSystemCnfText) {
  struct Row {
    const char *text;
    const char *serial;
  } rows[] = {
      {"BOOT = cdrom:\\SLUS_905.31;1\r\nTCB = 4\r\n", "SLUS-90531"},
      {"BOOT=cdrom:\\scps-100.01;1", "SCPS-10001"},
      {"BOOT = cdrom:\\MAIN.EXE;1", ""},
      {"XSLUS_905.31", ""},  // must not be inside a longer word
      {"SLUS_9053.1", ""},
      {"SLUS_905.3", ""},
      {"", ""},
  };
  for (const Row &r : rows) EXPECT_EQ(KelvantorV4::scan_boot_serial(r.text), r.serial) << r.text;
  EXPECT_EQ(KelvantorV4::serial_key("slus_905.31"), "SLUS-90531");
  EXPECT_EQ(KelvantorV4::serial_key("SLUS90531"), "SLUS-90531");
  EXPECT_EQ(KelvantorV4::serial_key("slus-90531"), "SLUS-90531");
  EXPECT_EQ(KelvantorV4::serial_key("ABCD_123"), "ABCD_123");
  EXPECT_EQ(KelvantorV4::serial_key(""), "");
}

class DiscLaunch : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    command_line_reset_for_tests();
    start_status_reset_for_tests();
    g_headless = true;
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    err_ = testing::internal::GetCapturedStderr();
    command_line_reset_for_tests();
    start_status_reset_for_tests();
    TempTree::TearDown();
  }
  std::string err_;
};

TEST_F(DiscLaunch, PathToMountPrefersTheCueSheetOfATrackFile) {
  const fs::path bin = slus_disc().parent_path() / "app_slus (Track 01).bin";
  KelvantorV4::DiscPathResolution r = KelvantorV4::resolve_disc_path(bin.string());
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.mount_path, slus_disc().string());
  r = KelvantorV4::resolve_disc_path(slus_disc().string());
  EXPECT_EQ(r.mount_path, slus_disc().string());
  EXPECT_EQ(fs::path(r.data_file).filename(), "app_slus (Track 01).bin");
  // A lone image mounts itself; a missing one is an error.
  const fs::path lone = write("lone.iso", std::string(4096, '\0'));
  EXPECT_EQ(KelvantorV4::resolve_disc_path(lone.string()).mount_path, lone.string());
  r = KelvantorV4::resolve_disc_path((root() / "none.cue").string());
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.mount_path, "");
}

TEST_F(DiscLaunch, Verdicts) {
  DiscValidation v = validate_disc_image(slus_disc().string(), "SLUS_123.45");
  EXPECT_TRUE(v.opened && v.iso9660 && v.serial_ok);
  EXPECT_EQ(v.serial, "SLUS-12345");
  v = validate_disc_image(sles_disc().string(), "SLUS-12345");
  EXPECT_TRUE(v.opened && v.iso9660);
  EXPECT_FALSE(v.serial_ok);
  EXPECT_EQ(v.wrong_disc_sentence, "This disc is SLES-54321. This build needs SLUS-12345.");
  EXPECT_EQ(v.message,
            "The disc header is readable, but it does not contain the expected game ID SLUS-12345 in the early disc "
            "metadata.");
  // Without an expected serial any readable disc is accepted.
  EXPECT_TRUE(validate_disc_image(sles_disc().string(), "").serial_ok);
}

TEST_F(DiscLaunch, LaunchGatePostsThePlayerMessages) {
  EXPECT_TRUE(validate_disc_for_launch(slus_disc().string(), "SLUS-12345"));
  EXPECT_EQ(player_message_seq(), 0u);

  EXPECT_FALSE(validate_disc_for_launch(sles_disc().string(), "SLUS-12345"));
  EXPECT_EQ(player_message_title(), "Disc verification failed");
  EXPECT_EQ(wrong_disc_sentence(), "This disc is SLES-54321. This build needs SLUS-12345.");

  // An image that opens but holds no ISO 9660 file system is run anyway.
  const fs::path blank = write("blank.iso", std::string(2048 * 20, '\0'));
  EXPECT_TRUE(validate_disc_for_launch(blank.string(), "SLUS-12345"));
  EXPECT_EQ(player_message_title(), "Disc Image Warning");
  EXPECT_TRUE(wrong_disc_sentence().empty());  // cleared by every check

  EXPECT_FALSE(validate_disc_for_launch((root() / "none.cue").string(), ""));
  EXPECT_EQ(player_message_title(), "Disc Image Not Found");
  EXPECT_EQ(player_message_seq(), 3u);
}

TEST_F(DiscLaunch, BiosImagesMatchRegisteredBackendsBySizeAndCrc) {
  psx_bios_registry_reset_for_tests();
  static const BiosImageInfo info = {0, 0, 0, 0, 0, 1024, 0x77777777, 0, "", "SMALL", 0};
  static const BiosBackend backend = {&info, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  uint32_t crc = 1;
  uint64_t size = 1;
  EXPECT_EQ(bios_backend_for_file((root() / "none.bin").c_str(), &crc, &size), nullptr);
  EXPECT_EQ(crc, 1u);  // nothing written for a file that cannot be opened
  EXPECT_EQ(size, 1u);
  const fs::path image = write_image("b.bin", 1024, 0x77777777);
  EXPECT_EQ(bios_backend_for_file(image.c_str(), &crc, &size), nullptr);
  EXPECT_EQ(crc, 0x77777777u);
  EXPECT_EQ(size, 1024u);
  psx_bios_register(&backend);
  EXPECT_EQ(bios_backend_for_file(image.c_str(), nullptr, nullptr), &backend);
  EXPECT_EQ(bios_accepted_images(), "SMALL (1 KB)");
  EXPECT_TRUE(validate_bios_for_launch(image.string()));
  EXPECT_EQ(psx_bios_active, &backend);
  psx_bios_registry_reset_for_tests();
  // No compiled BIOS code: known retail images are run by the interpreter.
  EXPECT_EQ(bios_accepted_images(), "SCPH-1001 (512 KB), SCPH-5500 (512 KB), SCPH-5501 (512 KB), SCPH-5552 (512 KB)");
  EXPECT_TRUE(validate_bios_for_launch(write_image("r.bin", 524288, kScph1001Crc).string()));
  EXPECT_FALSE(validate_bios_for_launch(image.string()));
  EXPECT_EQ(player_message_title(), "BIOS Mismatch");
  EXPECT_EQ(player_message_text().rfind("That BIOS (1024 bytes, CRC32 77777777) is not an image", 0), 0u);
}

}  // namespace
