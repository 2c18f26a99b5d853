// The disc and BIOS launch checks start-up relies on: boot serials, the path
// to mount, the disc verdicts with their player messages and BIOS matching.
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
  EXPECT_EQ(KelvantorV4::disc_roster_serial_key("slus_905.31"), "SLUS-90531");
  EXPECT_EQ(KelvantorV4::disc_roster_serial_key("ABCD_123"), "ABCD_123");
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
  EXPECT_TRUE(r.redirected_to_cue);
  EXPECT_EQ(r.mount_path, slus_disc().string());
  r = KelvantorV4::resolve_disc_path(slus_disc().string());
  EXPECT_EQ(r.mount_path, slus_disc().string());
  EXPECT_EQ(fs::path(r.data_file).filename(), "app_slus (Track 01).bin");
  // A lone image mounts itself; a missing cue sheet says so.
  const fs::path lone = write("lone.iso", std::string(4096, '\0'));
  EXPECT_EQ(KelvantorV4::resolve_disc_path(lone.string()).mount_path, lone.string());
  r = KelvantorV4::resolve_disc_path((root() / "none.cue").string());
  EXPECT_FALSE(r.cue_mounted);
  EXPECT_EQ(r.note, "The cue sheet \"none.cue\" could not be read.");
}

TEST_F(DiscLaunch, Verdicts) {
  DiscValidation v = validate_disc_image(slus_disc().string(), "SLUS_123.45");
  EXPECT_TRUE(v.opened && v.iso9660 && v.serial_ok);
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
  EXPECT_EQ(crc, 1u) << "no accepted image has 1024 bytes: not read";
  EXPECT_EQ(size, 1024u);
  psx_bios_register(&backend);
  EXPECT_EQ(bios_backend_for_file(image.c_str(), &crc, &size), &backend);
  EXPECT_EQ(crc, 0x77777777u);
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
  EXPECT_EQ(player_message_text().rfind("That BIOS (1024 bytes, CRC32 00000000) is not an image", 0), 0u);
}

// --- Launch gate: outcomes, texts and boxes ---

struct Box {
  std::string title, text;
  bool information;
};
std::vector<Box> &boxes() {
  static std::vector<Box> b;
  return b;
}
void record_box(const std::string &title, const std::string &text, bool information) {
  boxes().push_back({title, text, information});
}

class LaunchGate : public DiscLaunch {
 protected:
  void SetUp() override {
    DiscLaunch::SetUp();
    boxes().clear();
    start_message_box_set_routine(record_box);
    KelvantorV4::required_disc_sha256().clear();
    KelvantorV4::required_disc_fps().clear();
  }
  void TearDown() override {
    start_message_box_set_routine(nullptr);
    KelvantorV4::required_disc_sha256().clear();
    KelvantorV4::required_disc_fps().clear();
    g_disc_metadata_roster.clear();
    g_route_disc_serials.clear();
    g_program_discs.clear();
    DiscLaunch::TearDown();
  }
  // Runs the gate in a run mode; the stderr text it wrote.
  std::string gate(const std::string &path, const std::string &serial, bool headless, bool hidden, bool interactive,
                   bool *result) {
    g_headless = headless;
    g_hidden_window = hidden;
    s_start_interactive = interactive;
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    *result = validate_disc_for_launch(path, serial);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return err;
  }
};

TEST_F(LaunchGate, FourOutcomesWithTheirTextsAndBoxes) {
  const fs::path blank = write("blank.iso", std::string(2048 * 20, '\0'));
  const std::string none = (root() / "none.cue").string();
  KelvantorV4::required_disc_fps() = {std::string(64, '0')};
  const std::string refused = "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.";
  struct Mode {
    bool headless, hidden, interactive;
  } modes[] = {{true, false, true}, {false, true, true}, {false, true, false}, {false, false, true}, {false, false, false}};
  for (const Mode &m : modes) {
    SCOPED_TRACE(testing::Message() << "headless=" << m.headless << " hidden=" << m.hidden
                                    << " interactive=" << m.interactive);
    const bool any_box = !m.headless && !m.hidden;
    bool ok = true;
    // Content gate: stderr line, player message naming the reason, no box.
    KelvantorV4::required_disc_fps() = {std::string(64, '0')};
    boxes().clear();
    std::string err = gate(slus_disc().string(), "", m.headless, m.hidden, m.interactive, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "kelvantor: " + refused + "\n");
    EXPECT_EQ(player_message_title(), "Disc verification failed");
    EXPECT_EQ(player_message_text(), refused);
    EXPECT_TRUE(boxes().empty());
    KelvantorV4::required_disc_fps().clear();
    // Not found.
    err = gate(none, "", m.headless, m.hidden, m.interactive, &ok);
    EXPECT_FALSE(ok);
    const std::string not_found = "The cue sheet \"none.cue\" could not be read.\n\nSelected path:\n" + none;
    EXPECT_EQ(err, "Disc Image Not Found: " + not_found + "\n");
    EXPECT_EQ(player_message_title(), "Disc Image Not Found");
    EXPECT_EQ(player_message_text(), not_found);
    EXPECT_EQ(boxes().size(), any_box ? 1u : 0u);
    // Wrong disc: the box follows the interactive rule, hidden or not.
    boxes().clear();
    err = gate(sles_disc().string(), "SLUS-12345", m.headless, m.hidden, m.interactive, &ok);
    EXPECT_FALSE(ok);
    const std::string sentence = "This disc is SLES-54321. This build needs SLUS-12345.";
    EXPECT_EQ(err, "Disc verification failed: " + sentence + "\n");
    EXPECT_EQ(player_message_text(), sentence);
    EXPECT_EQ(wrong_disc_sentence(), sentence);
    EXPECT_EQ(boxes().size(), m.interactive && !m.headless ? 1u : 0u);
    // Opens without ISO 9660: a warning, and the start goes on.
    boxes().clear();
    err = gate(blank.string(), "", m.headless, m.hidden, m.interactive, &ok);
    EXPECT_TRUE(ok);
    const std::string warning = "No ISO9660 CD001 header was found at the standard PS1 disc locations.\n\nThis may be "
                                "the wrong game or a corrupt image. The runtime will try to run it anyway.";
    EXPECT_EQ(err, "Disc Image Warning: " + warning + "\n");
    EXPECT_EQ(player_message_title(), "Disc Image Warning");
    EXPECT_EQ(boxes().size(), any_box ? 1u : 0u);
    for (const Box &b : boxes()) EXPECT_FALSE(b.information);
  }
}

TEST_F(LaunchGate, AnUnusableFileCarriesTheReaderReason) {
  write("truncated.bin", std::string(100, 'x'));
  write("truncated.cue", "FILE \"truncated.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string chd = write("bad.chd", std::string(300, 'x')).string();
  bool ok = true;
  gate(chd, "", true, false, false, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(player_message_title(), "Disc Image Not Found");
  EXPECT_EQ(player_message_text().rfind("Could not open or decode the CHD disc image.\nReason: ", 0), 0u)
      << player_message_text();
  EXPECT_NE(player_message_text().find("Selected path:\n" + chd), std::string::npos);
  // A cue sheet whose track file holds no whole sector.
  const std::string cue = (root() / "truncated.cue").string();
  gate(cue, "", true, false, false, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(player_message_title(), "Disc Image Not Found");
  EXPECT_EQ(player_message_text(), "The disc image could not be mounted.\nReason: the track file \"truncated.bin\" is "
                                   "truncated (no whole sector).\n\nSelected path:\n" + cue);
  // A cue sheet whose FILE is missing.
  const std::string lost =
      write("lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n").string();
  gate(lost, "", true, false, false, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(player_message_text(), "The cue sheet \"lost.cue\" references files that are not next to it: \"lost.bin\"."
                                   "\nReason: cannot open the track file \"lost.bin\": No such file or directory."
                                   "\n\nSelected path:\n" + lost);
}

TEST_F(LaunchGate, RosterJudgesDiscsOutsideIt) {
  // A two-disc set with serials; a third disc outside it.
  g_disc_metadata_roster = {(root() / "d1.cue").string(), (root() / "d2.cue").string()};
  g_route_disc_serials = {"SLUS-12345", "SLUS-99999"};
  DiscValidation v = validate_disc_image(sles_disc().string(), "");
  EXPECT_FALSE(v.serial_ok);
  EXPECT_EQ(v.wrong_disc_sentence, "This disc is SLES-54321. This build needs SLUS-12345, SLUS-99999.");
  v = validate_disc_image(slus_disc().string(), "");
  EXPECT_TRUE(v.serial_ok) << "its serial is on the list";
  // A list shorter than the roster cannot judge.
  g_route_disc_serials = {"SLUS-99999"};
  EXPECT_TRUE(validate_disc_image(sles_disc().string(), "").serial_ok);
  // Program discs: a roster disc that is not a program disc expects the title serial.
  g_disc_metadata_roster = {slus_disc().string(), sles_disc().string()};
  g_route_disc_serials = {"SLUS-12345", "SLES-54321"};
  g_program_discs = {2};
  EXPECT_FALSE(validate_disc_image(slus_disc().string(), "SCUS-00000").serial_ok);
  EXPECT_TRUE(validate_disc_image(sles_disc().string(), "SCUS-00000").serial_ok);
}

TEST_F(LaunchGate, ContentGate) {
  std::string err = "untouched";
  // Both lists empty: true without looking at the path.
  EXPECT_TRUE(KelvantorV4::required_disc_content_matches((root() / "none.cue").string(), {}, &err, {}));
  EXPECT_EQ(err, "untouched");
  std::string digest;
  ASSERT_TRUE(KelvantorV4::disc_content_sha256(slus_disc().string(), &digest, &err));
  ASSERT_EQ(digest.size(), 64u);
  const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(slus_disc().string());
  EXPECT_TRUE(KelvantorV4::required_disc_content_matches(slus_disc().string(), {digest}, &err, {id.toc_fingerprint}));
  std::string upper_digest = digest;
  for (char &c : upper_digest) c = char(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper_digest, digest);
  EXPECT_FALSE(KelvantorV4::required_disc_content_matches(slus_disc().string(), {upper_digest}, &err, {}));
  EXPECT_EQ(err, "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                     digest);
  EXPECT_FALSE(KelvantorV4::required_disc_content_matches((root() / "none.iso").string(), {digest}, &err, {}));
  EXPECT_EQ(err, "Cannot verify the required original disc. cannot fingerprint image: " + (root() / "none.iso").string());
  EXPECT_FALSE(KelvantorV4::required_disc_content_matches("", {digest}, &err, {}));
  EXPECT_EQ(err, "Cannot verify the required original disc. Select the original supported disc image.");
  // The fingerprint test comes first.
  EXPECT_FALSE(KelvantorV4::required_disc_content_matches(slus_disc().string(), {upper_digest}, &err, {digest}));
  EXPECT_EQ(err, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
  const fs::path blank = write("blank.iso", std::string(2048 * 20, '\0'));
  EXPECT_FALSE(KelvantorV4::required_disc_content_matches(blank.string(), {}, &err, {digest}));
  EXPECT_EQ(err, "Cannot verify the required original disc layout. Select the original supported disc image.");
  EXPECT_FALSE(KelvantorV4::required_disc_content_matches(blank.string(), {}, nullptr, {digest}));
}

// --- BIOS ---

TEST_F(DiscLaunch, BiosModelTokensResolveInTheParentThenItsBiosFolder) {
  const std::pair<const char *, const char *> tokens[] = {
      {"SCPH-1001.bin", "1001"}, {"/x/scph1001.bin", "SCPH1001"}, {"ps-5502.rom", "5502"}, {"a-b-c.bin", "C"},
      {"noext", "NOEXT"}};
  for (const auto &[p, t] : tokens) EXPECT_EQ(KelvantorV4::bios_model_token(p), t) << p;
  EXPECT_TRUE(KelvantorV4::bios_name_matches("/d/backup-1001.ROM", "1001"));
  EXPECT_FALSE(KelvantorV4::bios_name_matches("/d/scph1001.bin", "1001"));
  EXPECT_FALSE(KelvantorV4::bios_name_matches("/d/scph-1001.img", "1001"));
  EXPECT_FALSE(KelvantorV4::bios_name_matches("/d/scph-1001.bin", ""));

  const std::string wanted = (root() / "BIOS/SCPH-5501.BIN").string();
  const fs::path inner = write("BIOS/bios/scph-5501.rom", "x");
  EXPECT_EQ(KelvantorV4::resolve_bios_rom(wanted), inner.string());
  const fs::path beside = write("BIOS/backup-5501.bin", "x");
  EXPECT_EQ(KelvantorV4::resolve_bios_rom(wanted), beside.string()) << "the parent folder first";
  // An existing file is itself, whatever its name; a folder is searched by its token.
  const fs::path odd = write("odd.dat", "x");
  EXPECT_EQ(KelvantorV4::resolve_bios_rom(odd.string()), odd.string());
  fs::create_directories(root() / "BIOS/SCPH-5501.BIN");
  EXPECT_EQ(KelvantorV4::resolve_bios_rom(wanted), beside.string());
  EXPECT_EQ(resolve_bios_path(wanted, exe().c_str()), beside) << "a --bios folder is searched by its model";
  EXPECT_EQ(KelvantorV4::resolve_bios_rom((root() / "none-7777.bin").string()), (root() / "none-7777.bin").string());
  EXPECT_EQ(KelvantorV4::resolve_bios_rom(""), "");
}

const BiosBackend *g_standin_backend = nullptr;
std::string g_standin_error;
int g_acquire_calls = 0;
int standin_supported(const char *) { return 1; }
int standin_not_cached(const char *, const char *) { return 0; }
const BiosBackend *standin_acquire(const char *, const char *, int build_allowed, char *error, size_t size) {
  ++g_acquire_calls;
  EXPECT_EQ(build_allowed, 1);
  if (!g_standin_backend) std::snprintf(error, size, "%s", g_standin_error.c_str());
  return g_standin_backend;
}

class BiosLaunch : public LaunchGate {
 protected:
  void SetUp() override {
    LaunchGate::SetUp();
    psx_bios_registry_reset_for_tests();
    g_acquire_calls = 0;
    g_standin_backend = nullptr;
  }
  void TearDown() override {
    bios_set_module_services_for_tests(nullptr);
    s_bios_exe_dir.clear();
    psx_bios_registry_reset_for_tests();
    LaunchGate::TearDown();
  }
  bool check(const std::string &path, bool windowed, std::string *err) {
    g_headless = !windowed;
    g_hidden_window = false;
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const bool ok = validate_bios_for_launch(path);
    *err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return ok;
  }
};

TEST_F(BiosLaunch, SizeIsCheckedBeforeReading) {
  const fs::path big = write_image("disc.bin", 1048576, 0x12345678);
  uint32_t crc = 7;
  uint64_t size = 0;
  EXPECT_EQ(bios_backend_for_file(big.c_str(), &crc, &size), nullptr);
  EXPECT_EQ(size, 1048576u);
  EXPECT_EQ(crc, 7u) << "an unread file has no CRC";
  std::string err;
  EXPECT_FALSE(check(big.string(), false, &err));
  EXPECT_EQ(player_message_title(), "BIOS Mismatch");
  EXPECT_EQ(player_message_text().rfind("That BIOS (1048576 bytes, CRC32 00000000) is not an image", 0), 0u);
  EXPECT_EQ(err.rfind("BIOS Mismatch: That BIOS (1048576 bytes", 0), 0u);
  // An empty file and a missing one.
  EXPECT_FALSE(check(write("empty.bin", "").string(), false, &err));
  EXPECT_EQ(player_message_text().rfind("That BIOS (0 bytes, CRC32 00000000)", 0), 0u);
  EXPECT_FALSE(check((root() / "none.bin").string(), false, &err));
  EXPECT_EQ(player_message_text().rfind("That BIOS (0 bytes, CRC32 00000000)", 0), 0u);
}

TEST_F(BiosLaunch, AcceptedImageTexts) {
  static const BiosImageInfo retail = {0, 0, 0, 0, 0, 524288, 0x37157331u, 0, "", "SCPH-1001", 0};
  static const BiosImageInfo own = {0, 0, 0, 0, 0, 524288, 0x1u, 0, "", "openbios", 1};
  static const BiosBackend retail_b = {&retail, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  static const BiosBackend own_b = {&own, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  // Only the build's own image and no building: the own-BIOS text.
  psx_bios_register(&own_b);
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
  // A retail backend and building on first use: listed once.
  psx_bios_register(&retail_b);
  BiosModuleServices services;
  services.supported = standin_supported;
  bios_set_module_services_for_tests(&services);
  EXPECT_EQ(bios_accepted_images(), "SCPH-1001 (512 KB)") << "building needs the executable folder";
  s_bios_exe_dir = root().string();
  EXPECT_EQ(bios_accepted_images(),
            "SCPH-1001 (512 KB), SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, built on first use), "
            "SCPH-5552 (512 KB, built on first use)");
  // A long list is cut to the 512-byte text.
  static BiosImageInfo many[6];
  static BiosBackend many_b[6];
  static std::string names[6];
  for (int i = 0; i < 6; ++i) {
    names[i] = std::string(90, char('A' + i));
    many[i] = {0, 0, 0, 0, 0, 4096u + uint32_t(i), 0x100u + uint32_t(i), 0, "", names[i].c_str(), 0};
    many_b[i] = {&many[i], nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    psx_bios_register(&many_b[i]);
  }
  std::string err;
  EXPECT_FALSE(check(write("x.bin", "x").string(), false, &err));
  EXPECT_EQ(player_message_text().size(), 511u);
}

TEST_F(BiosLaunch, KnownRetailImageIsBuiltOnFirstUse) {
  static const BiosImageInfo own = {0, 0, 0, 0, 0, 524288, 0x1u, 0, "", "openbios", 1};
  static const BiosBackend own_b = {&own, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  psx_bios_register(&own_b);
  const fs::path image = write_image("SCPH1001.BIN", 524288, kScph1001Crc);
  std::string err;
  // Without the executable folder: a mismatch.
  EXPECT_FALSE(check(image.string(), true, &err));
  EXPECT_EQ(player_message_title(), "BIOS Mismatch");
  // The real builder: no profile for this image (or no toolchain), so the
  // refusal carries its error; the notice comes first.
  s_bios_exe_dir = root().string();
  BiosModuleServices services;
  services.supported = standin_supported;
  bios_set_module_services_for_tests(&services);
  boxes().clear();
  const uint32_t seq = player_message_seq();
  EXPECT_FALSE(check(image.string(), true, &err));
  EXPECT_EQ(player_message_seq(), seq + 1);
  EXPECT_EQ(player_message_title(), "BIOS Not Prepared");
  const std::string prefix = "Could not build a backend for this BIOS: ";
  const std::string suffix =
      "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled OpenBIOS.";
  const std::string &text = player_message_text();
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  ASSERT_GT(text.size(), prefix.size() + suffix.size()) << "the builder's error is carried";
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  const std::string notice =
      "SCPH-1001 is not part of this build, so it will be compiled from your own image now. This happens once and "
      "can take a minute; the game starts when it finishes.";
  EXPECT_EQ(err, "Preparing your BIOS: " + notice + "\nBIOS Not Prepared: " + text + "\n");
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0].title, "Preparing your BIOS");
  EXPECT_TRUE(boxes()[0].information);
  EXPECT_EQ(boxes()[1].title, "BIOS Not Prepared");
  EXPECT_FALSE(boxes()[1].information);

  // A stand-in builder answering a backend: one notice, then it is active;
  // the player message is untouched.
  static const BiosImageInfo built = {0, 0, 0, 0, 0, 524288, kScph1001Crc, 0, "", "SCPH1001", 0};
  static const BiosBackend built_b = {&built, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  g_standin_backend = &built_b;
  services.is_cached = standin_not_cached;
  services.acquire = standin_acquire;
  bios_set_module_services_for_tests(&services);
  boxes().clear();
  const uint32_t before = player_message_seq();
  EXPECT_TRUE(check(image.string(), false, &err));
  EXPECT_EQ(psx_bios_active, &built_b);
  EXPECT_EQ(g_acquire_calls, 1);
  EXPECT_EQ(err, "Preparing your BIOS: " + notice + "\n");
  EXPECT_EQ(player_message_seq(), before);
  EXPECT_TRUE(boxes().empty()) << "headless: no box";
}

}  // namespace
