// The virtual disc of a mod plan as the CD-ROM controller's disc-source
// functions see it: pass-through without a plan, appended extents with
// built headers, CD-audio tracks from resources or from the image, and the
// plan's byte changes with their guards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"
#include "tools/disc_fixture.h"
#include "mods/kelvantor_plugin.h"
#include "vdisc_fixture.h"

using namespace KelvantorV4;
using kelvantor::modtest::Bytes;
using kelvantor::modtest::extent_sectors;
using kelvantor::modtest::VirtualDiscFolder;

namespace {

struct Handle {
  explicit Handle(const std::string &path) : h(iso_open(path.c_str())) {}
  ~Handle() { iso_close(h); }
  IsoHandle h;
};

ModResolution::Write disc_write(ModPatchTarget target, uint64_t offset, Bytes expected, Bytes replace) {
  ModResolution::Write w;
  w.target = target;
  w.address = offset;
  w.expected = std::move(expected);
  w.replace = std::move(replace);
  w.package_id = "pkg";
  w.feature_id = "main";
  return w;
}

ModResolution::Overlay disc_overlay(ModPatchTarget target, uint64_t offset, Bytes data) {
  ModResolution::Overlay o;
  o.target = target;
  o.offset = offset;
  o.data = std::move(data);
  return o;
}

class VirtualDisc : public VirtualDiscFolder {
 protected:
  std::string cue() const { return kelvantor::test::test_disc_image("mod_vdisc"); }
  std::string chd() const { return std::filesystem::path(cue()).replace_extension(".chd").string(); }
};

}  // namespace

// With nothing planned every answer of the disc-source functions is the
// image's own, over every sector of a small image with two audio tracks,
// read from its cue sheet and from its CHD.
TEST_F(VirtualDisc, WithoutAPlanEveryReadPassesThrough) {
  ASSERT_FALSE(cue().empty());
  start(cue());
  install({});
  activate(nullptr);
  for (const std::string &image : {cue(), chd()}) {
    SCOPED_TRACE(image);
    Handle handle(image);
    ASSERT_NE(handle.h, nullptr);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(image));
    const uint32_t count = reader.GetSectorCount();
    ASSERT_GT(count, 100u);
    EXPECT_EQ(iso_sector_count(handle.h), count);
    EXPECT_EQ(iso_cdda_sector_count(handle.h), count);
    ASSERT_EQ(iso_track_count(handle.h), 3);
    EXPECT_EQ(iso_cdda_track_count(handle.h), 3);
    for (int t = 0; t <= 4; ++t) {
      EXPECT_EQ(iso_track_start_lba(handle.h, t), reader.TrackStartLBA(t)) << t;
      EXPECT_EQ(iso_track_pregap_lba(handle.h, t), reader.TrackPregapLBA(t)) << t;
      EXPECT_EQ(iso_cdda_track_start_lba(handle.h, t), reader.TrackStartLBA(t)) << t;
      EXPECT_EQ(iso_cdda_track_pregap_lba(handle.h, t), reader.TrackPregapLBA(t)) << t;
      EXPECT_EQ(iso_cdda_track_is_audio(handle.h, t), reader.TrackIsAudio(t) ? 1 : 0) << t;
    }
    Bytes got(2352), want(2352);
    uint8_t q_got[12], q_want[12];
    int differing = 0;
    for (uint32_t lba = 0; lba < count + 2; ++lba) {
      const bool ok = reader.ReadSector(lba, want.data());
      differing += iso_read_sector(handle.h, lba, got.data(), got.size()) != (ok ? 1 : 0) ||
                   (ok && std::memcmp(got.data(), want.data(), 2048) != 0);
      const bool raw_ok = reader.ReadRawSector(lba, want.data());
      differing += iso_read_raw_sector(handle.h, lba, got.data(), got.size()) != (raw_ok ? 1 : 0) ||
                   (raw_ok && got != want);
      differing += iso_read_cdda_sector(handle.h, lba, got.data(), got.size()) != (raw_ok ? 1 : 0) ||
                   (raw_ok && got != want);
      bool made = false;
      int synthesised = 0;
      const bool q_ok = reader.ReadSubChannelQ(lba, q_want, &made);
      differing += iso_read_subq(handle.h, lba, q_got, sizeof q_got, &synthesised) != (q_ok ? 1 : 0) ||
                   (q_ok && (std::memcmp(q_got, q_want, 12) != 0 || synthesised != int(made)));
    }
    EXPECT_EQ(differing, 0);
  }
}

// Two extents of 10 and 5 sectors behind a 200,000-sector image: where they
// start, the grown counts, the built raw header and the cooked user data;
// an extent that ends past LBA 449,850 is refused, one ending there is not.
TEST_F(VirtualDisc, ExtentsFollowTheImageWithBuiltHeaders) {
  const std::string image = sparse_image(200000);
  start_bare(image);
  install({{"ten", extent_sectors(10, 1)}, {"five", extent_sectors(5, 2)}, {"bad", [] {
             Bytes b = extent_sectors(3);
             b[2336 + 6] = 0x09;  // the second sector's subheader halves differ
             return b;
           }()}});
  uint32_t first = 7, second = 7, bad = 7, missing = 7;
  activate([&] {
    EXPECT_EQ(psx_mod_append_disc_extent("ten", 0, 10, &first), 1);
    EXPECT_EQ(psx_mod_append_disc_extent("bad", 0, 3, &bad), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("five", 0, 5, &second), 1);
    EXPECT_EQ(psx_mod_append_disc_extent("five", 2336, 5, &missing), 0) << "runs past the resource";
    EXPECT_EQ(psx_mod_append_disc_extent("none", 0, 1, &missing), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("five", 0, 0, &missing), 0);
  });
  EXPECT_EQ(first, 200000u);
  EXPECT_EQ(second, 200010u);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(mod_runtime_state().disc_extents.size(), 2u);
  EXPECT_EQ(mod_runtime_disc_sector_count(200000), 200015u);

  Handle handle(image);
  EXPECT_EQ(iso_sector_count(handle.h), 200015u);
  EXPECT_EQ(iso_track_count(handle.h), 2);
  EXPECT_EQ(iso_track_start_lba(handle.h, 2), 200000u);
  Bytes raw(2352);
  ASSERT_EQ(iso_read_raw_sector(handle.h, 200000, raw.data(), raw.size()), 1);
  const Bytes sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 12), sync);
  EXPECT_EQ(Bytes(raw.begin() + 12, raw.begin() + 16), (Bytes{0x44, 0x28, 0x50, 0x02}));
  const Bytes ten = extent_sectors(10, 1), five = extent_sectors(5, 2);
  EXPECT_EQ(std::memcmp(raw.data() + 16, ten.data(), 2336), 0);
  Bytes cooked(2048);
  ASSERT_EQ(iso_read_sector(handle.h, 200012, cooked.data(), cooked.size()), 1);
  EXPECT_EQ(std::memcmp(cooked.data(), five.data() + 2 * 2336 + 8, 2048), 0) << "bytes 8..2055 of the stored sector";
  EXPECT_EQ(iso_read_sector(handle.h, 200015, cooked.data(), cooked.size()), 0) << "past the last extent";
  uint8_t q[12];
  int synthesised = 0;
  ASSERT_EQ(iso_read_subq(handle.h, 200011, q, sizeof q, &synthesised), 1);
  EXPECT_EQ(synthesised, 1);
  EXPECT_EQ(q[1], 0x02) << "the extents' track";
  EXPECT_EQ(q[5], 0x11) << "relative frame 11";

  // Outside activation nothing is appended.
  uint32_t late = 7;
  EXPECT_EQ(psx_mod_append_disc_extent("five", 0, 1, &late), 0);
  EXPECT_EQ(late, 0u);
}

TEST_F(VirtualDisc, TheLastExtentEndsAtLba449850AtMost) {
  const std::string image = sparse_image(449840);
  start_bare(image);
  install({{"eleven", extent_sectors(11)}});
  uint32_t over = 7, fits = 7;
  activate([&] {
    EXPECT_EQ(psx_mod_append_disc_extent("eleven", 0, 11, &over), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("eleven", 0, 10, &fits), 1);
  });
  EXPECT_EQ(over, 0u);
  EXPECT_EQ(fits, 449840u);
  EXPECT_EQ(mod_runtime_disc_sector_count(449840), 449850u);
}

// Three resource tracks of 1,000, 2,000 and 500 sectors; then the image's
// own second audio track reused; a batch whose second entry fails leaves
// nothing behind and zeroes both output arrays.
TEST_F(VirtualDisc, CdAudioTracksFromResourcesAndFromTheImage) {
  start(cue());
  Bytes pcm(size_t(3500) * 2352);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + i / 2352);
  install({{"pcm", pcm}});
  uint32_t starts[3] = {}, lengths[3] = {};
  uint32_t bad_starts[2] = {9, 9}, bad_lengths[2] = {9, 9};
  uint32_t stock_start[1] = {}, stock_length[1] = {};
  activate([&] {
    const PSXModCddaTrack bad[2] = {{"pcm", 0, 10, 0}, {"pcm", 0, 10, 2}};
    EXPECT_EQ(psx_mod_append_cdda_tracks(bad, 2, bad_starts, bad_lengths), 0);
    EXPECT_TRUE(mod_runtime_state().audio_tracks.empty()) << "the first entry's track is removed";
    const PSXModCddaTrack tracks[3] = {
        {"pcm", 0, 1000, 0}, {"pcm", 1000 * 2352, 2000, 0}, {"pcm", 3000 * 2352, 500, 0}};
    EXPECT_EQ(psx_mod_append_cdda_tracks(tracks, 3, starts, lengths), 1);
    const PSXModCddaTrack stock[1] = {{nullptr, 0, 0, 3}};
    EXPECT_EQ(psx_mod_append_cdda_tracks(stock, 1, stock_start, stock_length), 1);
    const PSXModCddaTrack refused[] = {{nullptr, 0, 0, 1}, {nullptr, 0, 0, 9}, {nullptr, 0, 1, 3},
                                       {"pcm", 0, 0, 0},    {"pcm", 0, 1, 3},    {"pcm", 3400 * 2352, 101, 0}};
    for (const PSXModCddaTrack &r : refused) {
      uint32_t a = 9, b = 9;
      EXPECT_EQ(psx_mod_append_cdda_tracks(&r, 1, &a, &b), 0);
      EXPECT_EQ(a + b, 0u);
    }
  });
  EXPECT_EQ(bad_starts[0] + bad_starts[1] + bad_lengths[0] + bad_lengths[1], 0u);
  EXPECT_EQ(std::vector<uint32_t>(starts, starts + 3), (std::vector<uint32_t>{150, 1150, 3150}));
  EXPECT_EQ(std::vector<uint32_t>(lengths, lengths + 3), (std::vector<uint32_t>{1000, 2000, 500}));
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(cue()));
  const uint32_t stock_first = reader.TrackStartLBA(3);
  EXPECT_EQ(stock_start[0], 3650u);
  EXPECT_EQ(stock_length[0], reader.GetSectorCount() - stock_first);

  EXPECT_EQ(mod_runtime_cdda_track_count(), 5);
  EXPECT_EQ(mod_runtime_cdda_track_start(0), 3650u + stock_length[0]);
  Handle handle(cue());
  EXPECT_EQ(iso_cdda_track_count(handle.h), 5);
  EXPECT_EQ(iso_cdda_track_is_audio(handle.h, 1), 0);
  for (int t = 2; t <= 5; ++t) EXPECT_EQ(iso_cdda_track_is_audio(handle.h, t), 1) << t;
  EXPECT_EQ(iso_cdda_track_start_lba(handle.h, 3), 1150u);
  EXPECT_EQ(iso_track_count(handle.h), 3) << "the data view keeps the image's tracks";
  Bytes got(2352), want(2352);
  ASSERT_EQ(iso_read_cdda_sector(handle.h, 1150 + 17, got.data(), got.size()), 1);
  EXPECT_EQ(std::memcmp(got.data(), pcm.data() + size_t(1000 + 17) * 2352, 2352), 0);
  ASSERT_EQ(iso_read_cdda_sector(handle.h, 3650 + 3, got.data(), got.size()), 1);
  ASSERT_TRUE(reader.ReadRawSector(stock_first + 3, want.data()));
  EXPECT_EQ(got, want) << "a stock-backed track reads the image raw";
  EXPECT_EQ(iso_read_cdda_sector(handle.h, 149, got.data(), got.size()), 0);
}

TEST_F(VirtualDisc, AppendAudioTrackLimits) {
  start_bare(sparse_image(16));
  install({{"pcm", Bytes(size_t(2) * 2352, 1)}});
  activate([&] {
    uint32_t s[1], l[1];
    EXPECT_EQ(psx_mod_append_cdda_tracks(nullptr, 1, s, l), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(nullptr, 0, s, l), 0);
    const PSXModCddaTrack one{"pcm", 0, 1, 0};
    std::vector<PSXModCddaTrack> many(99, one);
    std::vector<uint32_t> ms(99), ml(99);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 99, ms.data(), ml.data()), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 98, ms.data(), ml.data()), 1);
    EXPECT_EQ(ms[97], 150u + 97);
    EXPECT_EQ(psx_mod_append_cdda_tracks(&one, 1, s, l), 0) << "98 tracks at most";
  });
}

// The plan's byte changes: a disc_user write reaches cooked reads and the
// user data of raw Form 1 reads but not Form 2 sectors; raw writes, sparse
// fields and overlays crossing sectors; a failing guard rejects the plan
// once, after which reads are unpatched while extents are still served.
TEST_F(VirtualDisc, PlanWritesPatchEveryRead) {
  start_bare(sparse_image(64));
  ModResolution::Write sparse = disc_write(ModPatchTarget::disc_raw, 30 * 2352 + 100, Bytes(8, 0), {});
  sparse.fields = {{1, {0xA1}}, {6, {0xB1, 0xB2}}};
  install({{"ext", extent_sectors(1)}},
          {disc_write(ModPatchTarget::disc_user, 20 * 2048 + 10, {}, {1, 2, 3, 4}),
           disc_write(ModPatchTarget::disc_raw, 25 * 2352 + 2000, {0, 0}, {0xC1, 0xC2}), sparse},
          {disc_overlay(ModPatchTarget::disc_user, 40 * 2048 + 2040, Bytes(16, 0xD0)),
           disc_overlay(ModPatchTarget::disc_raw, 45 * 2352 + 2350, Bytes(4, 0xE0))});
  EXPECT_EQ(mod_runtime_state().user_overlay_index.count(41), 1u);
  Bytes sector(2352, 0);
  mod_runtime_patch_disc_sector(20, 0, sector.data(), 2048);
  EXPECT_EQ(sector[10], 0) << "nothing before disc patches are enabled";
  activate([] {
    uint32_t lba = 0;
    EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &lba), 1);
  });

  struct Case {
    const char *what;
    uint32_t lba;
    bool raw;
    uint8_t mode, submode;
    size_t at;
    Bytes want;
  } cases[] = {
      {"cooked", 20, false, 0, 0, 10, {1, 2, 3, 4}},
      {"raw Form 1 user data", 20, true, 2, 0x08, 34, {1, 2, 3, 4}},
      {"raw Form 2", 20, true, 2, 0x28, 34, {0, 0, 0, 0}},
      {"raw Mode 1", 20, true, 1, 0, 26, {0, 0, 0, 0}},
      {"raw write", 25, true, 2, 0x08, 2000, {0xC1, 0xC2}},
      {"raw write not in the cooked space", 25, false, 0, 0, 2000 - 24, {0, 0}},
      {"sparse fields only", 30, true, 2, 0x28, 100, {0, 0xA1, 0, 0, 0, 0, 0xB1, 0xB2}},
      {"overlay head", 40, false, 0, 0, 2040, Bytes(8, 0xD0)},
      {"overlay tail in the next sector", 41, false, 0, 0, 0, {0xD0, 0xD0, 0xD0, 0xD0, 0xD0, 0xD0, 0xD0, 0xD0, 0}},
      {"raw overlay tail", 46, true, 1, 0, 0, {0xE0, 0xE0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(sector.begin(), sector.end(), 0);
    sector[15] = c.mode;
    sector[18] = sector[22] = c.submode;
    mod_runtime_patch_disc_sector(c.lba, c.raw, sector.data(), c.raw ? 2352 : 2048);
    EXPECT_EQ(Bytes(sector.begin() + c.at, sector.begin() + c.at + c.want.size()), c.want);
  }
  EXPECT_FALSE(mod_runtime_state().disc_plan_rejected);

  // The raw write's guard fails on these bytes: one line, then nothing.
  std::fill(sector.begin(), sector.end(), 0x55);
  testing::internal::CaptureStderr();
  mod_runtime_patch_disc_sector(25, 1, sector.data(), 2352);
  mod_runtime_patch_disc_sector(25, 1, sector.data(), 2352);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kelvantor: disc mod plan " + std::string(64, 'f') +
                     " rejected at LBA 25+2000 (expected-byte guard failed; disc overlay disabled)\n");
  EXPECT_EQ(sector, Bytes(2352, 0x55));
  EXPECT_TRUE(mod_runtime_state().disc_plan_rejected);
  std::fill(sector.begin(), sector.end(), 0);
  mod_runtime_patch_disc_sector(20, 0, sector.data(), 2048);
  EXPECT_EQ(sector, Bytes(2352, 0)) << "unpatched after the rejection";
  Handle handle(sparse_image(64));
  Bytes cooked(2048);
  ASSERT_EQ(iso_read_sector(handle.h, 64, cooked.data(), cooked.size()), 1);
  const Bytes ext = extent_sectors(1);
  EXPECT_EQ(std::memcmp(cooked.data(), ext.data() + 8, 2048), 0) << "extents are still served";
}

// Installation refuses a disc write that does not fit in the sector where it
// starts (it would never be applied); writes that fit install.
TEST_F(VirtualDisc, InstallationRefusesDiscWritesAcrossASectorBoundary) {
  start_bare(sparse_image(16));
  ModResolution::Write field_past = disc_write(ModPatchTarget::disc_user, 2040, Bytes(4, 0), {});
  field_past.fields = {{6, {1, 2, 3}}};
  struct Case {
    const char *what;
    ModResolution::Write write;
    std::string error;
  } cases[] = {
      {"user bytes to the end", disc_write(ModPatchTarget::disc_user, 2044, {}, Bytes(4, 1)), ""},
      {"user bytes past the end", disc_write(ModPatchTarget::disc_user, 2045, {}, Bytes(4, 1)),
       "pkg/main: disc write crosses a sector boundary at offset 2045"},
      {"raw guard past the end", disc_write(ModPatchTarget::disc_raw, 2352 * 3 + 2350, Bytes(3, 0), Bytes(1, 1)),
       "pkg/main: disc write crosses a sector boundary at offset 9406"},
      {"a field past the end", field_past, "pkg/main: disc write crosses a sector boundary at offset 2040"},
      {"main RAM is not a disc", disc_write(ModPatchTarget::main_exe, 2047, Bytes(4, 0), Bytes(4, 1)), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'a');
    plan.writes = {c.write};
    std::string error;
    mod_runtime_state().plan = ModResolution();
    EXPECT_EQ(install_plan(plan, false, false, error), c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(mod_runtime_state().plan.fingerprint, c.error.empty() ? std::string(64, 'a') : "");
  }
}

// A guest program reads the first appended LBA the way a game's loader does
// (Setloc, ReadN, DMA channel 3): RAM receives bytes 8..2055 of each stored
// sector.
TEST_F(VirtualDisc, AGuestReadsAppendedSectorsThroughTheController) {
  start(cue());
  const Bytes sectors = extent_sectors(16, 9);
  install({{"ext", sectors}});
  uint32_t first = 0;
  activate([&] { EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 16, &first), 1); });
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(cue()));
  ASSERT_EQ(first, reader.GetSectorCount());

  const std::string bios = kelvantor::test::zero_bios_image();
  ASSERT_FALSE(bios.empty());
  CPUState cpu{};
  kelvantor::test::boot_guest_machine(cpu, bios.c_str());
  cdrom_init(cue().c_str());
  ASSERT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(cdrom_mounted_track_count(), 4) << "one more track than the image's three";
  std::string error;
  ASSERT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("cdrom_read"), &error)) << error;
  const uint32_t args[3] = {first, 0, 0x80};  // the LBA, by DMA, double speed 2048-byte sectors
  std::memcpy(memory_get_ram_ptr() + 0x1400, args, sizeof args);
  const auto run = kelvantor::test::run_guest(cpu, 200'000'000);
  EXPECT_TRUE(run.parked) << run.error;
  std::string why;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  cdrom_init("");
  dma_init();
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  ASSERT_TRUE(box) << why;
  ASSERT_EQ(box->status, 0u);
  Bytes user;
  for (uint32_t i = 0; i < 16; ++i)
    user.insert(user.end(), sectors.begin() + i * 2336 + 8, sectors.begin() + i * 2336 + 2056);
  ASSERT_EQ(box->results.size(), 1u);
  EXPECT_EQ(box->results[0], crc32_compute(user.data(), user.size()));
}
