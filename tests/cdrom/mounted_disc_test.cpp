// The disc of a boot mounted once: opened on first use, shared by the launch
// checks, identification, the root-file read and the CD-ROM drive, giving the
// answers the path forms give, and closed with its last user.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_launch.h"
#include "cdrom/mounted_disc.h"
#include "chd_fixture.h"
#include "tools/disc_fixture.h"

namespace {

using kelvantor::test::chd_path;
using kelvantor::test::disc_image;
using kelvantor::test::ScratchDir;

struct MountFormat {
  const char *label;
  std::string path;
};

// One data track content in every container the drive mounts.
std::vector<MountFormat> mount_formats() {
  return {{"cue sheet with audio tracks", disc_image("cd_set")},
          {"cooked ISO image", disc_image("cd_iso")},
          {"raw image without cue sheet", disc_image("cd_rawbin")},
          {"CHD", chd_path("cd_set", "none")},
          {"compressed CHD", chd_path("cd_set", "cdzl")}};
}

uint64_t opens() { return PS1::disc_image_open_count(); }

TEST(MountedDisc, EveryBootUserOfOneDiscCostsOneImageOpen) {
  for (const MountFormat &f : mount_formats()) {
    SCOPED_TRACE(f.label);
    const uint64_t alive = PS1::mounted_disc_live_count();
    const uint64_t before = opens();
    std::shared_ptr<PS1::MountedDisc> disc = KelvantorV4::mount_disc(f.path);
    EXPECT_EQ(opens(), before) << "the image is opened on first use, not before";

    const DiscValidation v = validate_disc_image(*disc, "");
    EXPECT_TRUE(v.opened) << v.message;
    EXPECT_TRUE(v.iso9660) << v.message;
    const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(*disc, "", 0, false, true);
    std::string exe;
    EXPECT_TRUE(read_disc_root_file(*disc, "MAIN.EXE", 1u << 20, &exe));
    std::string stage;
    EXPECT_TRUE(read_disc_root_file(*disc, "DATA/STAGE.BIN", 1u << 20, &stage));
    std::string error;
    EXPECT_TRUE(KelvantorV4::required_disc_content_matches(*disc, {}, &error, {id.toc_fingerprint})) << error;
    EXPECT_FALSE(KelvantorV4::required_disc_content_matches(*disc, {}, &error, {std::string(64, '0')}));
    cdrom_init_mounted(disc);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), disc->reader().GetSectorCount());
    EXPECT_EQ(opens() - before, 1u);

    // The path forms, each opening the image again, answer the same.
    const KelvantorV4::DiscIdentity by_path = KelvantorV4::identify_disc(f.path, "", 0, false, true);
    EXPECT_EQ(id.image_opened, by_path.image_opened);
    EXPECT_EQ(id.iso_header_found, by_path.iso_header_found);
    EXPECT_EQ(id.volume_id, by_path.volume_id);
    EXPECT_EQ(id.toc_fingerprint, by_path.toc_fingerprint);
    EXPECT_EQ(id.track_count, by_path.track_count);
    EXPECT_EQ(id.leadout, by_path.leadout);
    EXPECT_EQ(id.data_crc32, by_path.data_crc32);
    EXPECT_EQ(id.cue_mounted, by_path.cue_mounted);
    EXPECT_EQ(id.image_is_chd, by_path.image_is_chd);
    EXPECT_EQ(id.message, by_path.message);
    std::string exe_by_path;
    EXPECT_TRUE(read_disc_root_file(disc->mount_path(), "MAIN.EXE", 1u << 20, &exe_by_path));
    EXPECT_EQ(exe.size(), 5000u);
    EXPECT_EQ(exe, exe_by_path);
    EXPECT_EQ(stage.size(), 40960u);
    std::string digest, digest_by_path;
    EXPECT_TRUE(KelvantorV4::disc_content_sha256(*disc, &digest, &error)) << error;
    EXPECT_TRUE(KelvantorV4::disc_content_sha256(f.path, &digest_by_path, &error)) << error;
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest, digest_by_path);

    // The drive keeps the disc mounted after the boot lets it go; emptying
    // the drive closes it.
    disc.reset();
    EXPECT_EQ(PS1::mounted_disc_live_count(), alive + 1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    cdrom_init("");
    EXPECT_EQ(PS1::mounted_disc_live_count(), alive);
    EXPECT_EQ(cdrom_has_disc(), 0);
  }
}

TEST(MountedDisc, AnImageThatDoesNotOpenIsRefusedAsByItsPath) {
  ScratchDir dir;
  {
    std::ofstream(dir.path("lost.cue")) << "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string chd = [] {
      std::ifstream in(chd_path("cd_set", "cdzl"), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_GT(chd.size(), 1024u);
    std::ofstream(dir.path("cut.chd"), std::ios::binary) << chd.substr(0, chd.size() / 2);
  }
  const MountFormat cases[] = {{"missing image", dir.path("absent.bin")},
                               {"cue sheet naming a missing file", dir.path("lost.cue")},
                               {"truncated CHD", dir.path("cut.chd")}};
  for (const MountFormat &c : cases) {
    SCOPED_TRACE(c.label);
    const DiscValidation by_path = validate_disc_image(c.path, "");
    const uint64_t before = opens();
    const std::shared_ptr<PS1::MountedDisc> disc = KelvantorV4::mount_disc(c.path);
    const DiscValidation v = validate_disc_image(*disc, "");
    EXPECT_FALSE(disc->mounted());
    EXPECT_FALSE(disc->open_error().empty());
    EXPECT_EQ(v.opened, by_path.opened);
    EXPECT_FALSE(v.opened);
    EXPECT_EQ(v.iso9660, by_path.iso9660);
    EXPECT_EQ(v.message, by_path.message);
    std::string out;
    EXPECT_FALSE(read_disc_root_file(*disc, "MAIN.EXE", 4096, &out));
    cdrom_init_mounted(disc);
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(opens() - before, 1u) << "a failed open is tried once per mount";
  }
}

TEST(MountedDisc, DriveHandlesShareTheDiscUntilTheLastOneCloses) {
  const uint64_t alive = PS1::mounted_disc_live_count();
  std::shared_ptr<PS1::MountedDisc> disc = KelvantorV4::mount_disc(disc_image("cd_set"));
  const uint64_t before = opens();
  IsoHandle a = iso_handle_for(disc);
  IsoHandle b = iso_handle_for(disc);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(opens() - before, 1u);
  EXPECT_EQ(iso_track_count(a), 3);
  EXPECT_EQ(iso_track_count(b), 3);
  EXPECT_EQ(iso_sector_count(a), disc->reader().GetSectorCount());
  disc.reset();
  iso_close(a);
  EXPECT_EQ(PS1::mounted_disc_live_count(), alive + 1) << "b still holds the disc";
  EXPECT_EQ(iso_track_count(b), 3);
  iso_close(b);
  EXPECT_EQ(PS1::mounted_disc_live_count(), alive);

  EXPECT_EQ(iso_handle_for(nullptr), nullptr);
  EXPECT_EQ(iso_handle_for(KelvantorV4::mount_disc(disc_image("cd_set") + ".missing")), nullptr);
  EXPECT_EQ(PS1::mounted_disc_live_count(), alive);
  // The path form mounts exactly the file it is given.
  IsoHandle by_path = iso_open(disc_image("cd_iso").c_str());
  ASSERT_NE(by_path, nullptr);
  EXPECT_EQ(PS1::mounted_disc_live_count(), alive + 1);
  iso_close(by_path);
  EXPECT_EQ(PS1::mounted_disc_live_count(), alive);
}

}  // namespace
