// Play of a plan's CD-audio track through the controller: the track's PCM
// from the plugin resource reaches the SPU's CD input unchanged.
#include <gtest/gtest.h>

#include <memory>

#include "cdrom/cdrom_audio_support.h"
#include "cdrom/cdrom_harness.h"
#include "devices/spu_audio_trace.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_activation.h"
#include "mods/mod_install.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {

using namespace KelvantorV4;
using cdrom_audio_test::Frames;

constexpr uint64_t kPeriod = 451584;
constexpr uint32_t kTrackSectors = 40;

std::vector<uint8_t> &pcm() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(size_t(2 * kTrackSectors) * 2352);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 37) ^ (i >> 9));
    return b;
  }();
  return bytes;
}

void two_tracks() {
  const PSXModCddaTrack tracks[2] = {{"pcm", 0, kTrackSectors, 0}, {"pcm", kTrackSectors * 2352, kTrackSectors, 0}};
  uint32_t starts[2], lengths[2];
  EXPECT_EQ(psx_mod_append_cdda_tracks(tracks, 2, starts, lengths), 1);
}

class ModCdda : public cdrom_test::CdromHarness {
 protected:
  void SetUp() override {
    mod_clear_plugins_for_tests();
    RuntimeMods &s = mod_runtime_state();
    s.initialized = true;
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'c');
    plan.plugins.push_back({"kv.cdda", "pkg", "main"});
    ModResolution::Resource r;
    r.package_id = "pkg";
    r.feature_id = "main";
    r.resource_id = "pcm";
    r.bytes = std::make_shared<const std::vector<uint8_t>>(pcm());
    plan.resources.push_back(r);
    std::string error;
    ASSERT_TRUE(install_plan(std::move(plan), false, false, error)) << error;
    ASSERT_TRUE(mod_register_activation_plugin("kv.cdda", two_tracks));
    mod_runtime_activate_plugins();
    mod_runtime_enable_disc_patches();
    ASSERT_EQ(s.audio_tracks.size(), 2u);
    mount("mod_vdisc");
    audio_trace_init();
    spu_cd_audio_reset();
    auto_ack = true;
  }
  void TearDown() override {
    cdrom_test::CdromHarness::TearDown();
    mod_clear_plugins_for_tests();
    RuntimeMods &s = mod_runtime_state();
    mod_runtime_clear_disc_additions(s);
    s.plan = ModResolution();
    build_disc_index();
    s.initialized = s.plan_installed = s.disc_patches_enabled = false;
  }
};

}  // namespace

TEST_F(ModCdda, PlayOfTrackTwoFeedsTheResourcesPcm) {
  origin();
  command(0x03, {cdrom_test::bcd(2)});  // the first plan track
  run(5001);
  run(kPeriod - 1 - now());
  run(1 + 5 * kPeriod);
  ASSERT_EQ(audio_trace_tap_total(1), 6u * 588);
  Frames want;
  const uint8_t *first = pcm().data();
  for (size_t k = 0; k + 1 < size_t(6) * 2352; k += 2) want.push_back(int16_t(first[k] | first[k + 1] << 8));
  const Frames ring = cdrom_audio_test::cd_ring();
  ASSERT_FALSE(ring.empty());
  ASSERT_LE(ring.size(), want.size());
  EXPECT_EQ(cdrom_audio_test::frames_checksum(ring),
            cdrom_audio_test::frames_checksum(Frames(want.end() - long(ring.size()), want.end())));
}
