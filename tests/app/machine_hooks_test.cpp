// The machine's hook tables as every program starts with them
// (app/machine_hooks.cpp): each entry bound to the body the machine called
// by name before, and each empty entry answering as a program without the
// feature behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/setup_host.h"
#include "cdrom/cdrom_mod_hooks.h"
#include "core/state_hooks.h"
#include "framegen/frame_gen.h"
#include "gpu/gpu_host_hooks.h"
#include "gpu/gr_backend.h"
#include "mods/mod_runtime.h"
#include "mods/mod_texture_banks.h"
#include "modules/codegen_host.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"
#include "state/boot_state.h"
#include "state/input_route.h"
#include "state/input_route_observer.h"
#include "state/savestate.h"
#include "state/stateio_digest.h"
#include "textures/gpu_hd_textures.h"
#include "ui_ingame/text_xlate.h"

namespace machine_hooks_test {
namespace {

struct Binding {
  const char *entry;
  const void *bound;
  const void *body;
};

template <typename F>
const void *addr(F *f) {
  return reinterpret_cast<const void *>(f);
}

// Each table's entries, as filled, against the body each must reach.
TEST(MachineHooks, EveryEntryReachesItsBody) {
  const CdromModHooks &cd = g_cdrom_mod_hooks;
  const PsxStateHooks &st = g_psx_state_hooks;
  const GpuHostHooks &gpu = g_gpu_host_hooks;
  const CodegenHostHooks &setup = g_codegen_host_hooks;
  const std::vector<Binding> cases = {
      {"cdrom.disc_extent_start", addr(cd.disc_extent_start), addr(mod_runtime_disc_extent_start)},
      {"cdrom.disc_sector_count", addr(cd.disc_sector_count), addr(mod_runtime_disc_sector_count)},
      {"cdrom.read_disc_extent", addr(cd.read_disc_extent), addr(mod_runtime_read_disc_extent)},
      {"cdrom.patch_disc_sector", addr(cd.patch_disc_sector), addr(mod_runtime_patch_disc_sector)},
      {"cdrom.cdda_track_count", addr(cd.cdda_track_count), addr(mod_runtime_cdda_track_count)},
      {"cdrom.cdda_track_start", addr(cd.cdda_track_start), addr(mod_runtime_cdda_track_start)},
      {"cdrom.read_cdda_sector", addr(cd.read_cdda_sector), addr(mod_runtime_read_cdda_sector)},
      {"cdrom.counter_add", addr(cd.counter_add), addr(psx_mod_counter_add)},
      {"cdrom.disc_file_extent", addr(cd.disc_file_extent), addr(psx_mod_disc_file_extent)},
      {"cdrom.read_disc_file_sectors", addr(cd.read_disc_file_sectors),
       addr(KelvantorV4::mod_runtime_read_disc_file_sectors)},
      {"cdrom.fingerprint", addr(cd.fingerprint), addr(KelvantorV4::mod_runtime_fingerprint)},
      {"cdrom.read_session_open", addr(cd.read_session_open), addr(KelvantorV4::mod_disc_read_session_open)},
      {"cdrom.read_session_close", addr(cd.read_session_close), addr(KelvantorV4::mod_disc_read_session_close)},
      {"cdrom.read_byte", addr(cd.read_byte), addr(psx_mod_read_byte)},
      {"state.set_disc_scope", addr(st.set_disc_scope), addr(savestate_set_disc_scope)},
      {"state.disc_scope", addr(st.disc_scope), addr(savestate_disc_scope)},
      {"state.get_integrity", addr(st.get_integrity), addr(savestate_get_integrity)},
      {"state.boot_state_save", addr(st.boot_state_save), addr(boot_state_save)},
      {"state.config_digest_hex", addr(st.config_digest_hex), addr(source_stateio_config_digest_hex)},
      {"state.exe_sha256", addr(st.exe_sha256), addr(source_stateio_exe_sha256)},
      {"state.route_sha256", addr(st.route_sha256), addr(source_stateio_route_sha256)},
      {"state.page_hash", addr(st.page_hash), addr(input_route_page_hash)},
      {"state.observer_terminal_frame", addr(st.observer_terminal_frame), addr(input_route_observer_terminal_frame)},
      {"state.observer_checkpoint_active", addr(st.observer_checkpoint_active),
       addr(input_route_observer_checkpoint_active)},
      {"gpu.hd_active", addr(gpu.hd_active), addr(gpu_hd_textures_active)},
      {"gpu.hd_dump_enabled", addr(gpu.hd_dump_enabled), addr(gpu_hd_textures_dump_enabled)},
      {"gpu.hd_set_vram", addr(gpu.hd_set_vram), addr(gpu_hd_textures_set_vram)},
      {"gpu.hd_invalidate", addr(gpu.hd_invalidate), addr(gpu_hd_textures_invalidate)},
      {"gpu.hd_begin_copy", addr(gpu.hd_begin_copy), addr(gpu_hd_textures_begin_copy)},
      {"gpu.hd_end_copy", addr(gpu.hd_end_copy), addr(gpu_hd_textures_end_copy)},
      {"gpu.hd_begin_upload", addr(gpu.hd_begin_upload), addr(gpu_hd_textures_begin_upload)},
      {"gpu.hd_track_upload", addr(gpu.hd_track_upload), addr(gpu_hd_textures_track_upload)},
      {"gpu.hd_observe_draw", addr(gpu.hd_observe_draw), addr(gpu_hd_textures_observe_draw)},
      {"gpu.gl_frame_generation", addr(gpu.gl_frame_generation), addr(gl_renderer_frame_generation)},
      {"gpu.gl_fg_source", addr(gpu.gl_fg_source), addr(gl_renderer_fg_source)},
      {"gpu.gl_pgxp_render_wanted", addr(gpu.gl_pgxp_render_wanted), addr(gl_renderer_pgxp_render_wanted)},
      {"gpu.mod_texture_packet_bank", addr(gpu.mod_texture_packet_bank), addr(mod_texture_packet_bank)},
      {"gpu.mod_texture_packet_precision", addr(gpu.mod_texture_packet_precision), addr(mod_texture_packet_precision)},
      {"gpu.text_xlate_vram_upload", addr(gpu.text_xlate_vram_upload), addr(text_xlate_vram_upload)},
      {"setup.forward_if_built", addr(setup.forward_if_built), addr(kelvantor_codegen_host_forward_if_built)},
      {"setup.apply", addr(setup.apply), addr(kelvantor_codegen_host_apply)},
      {"setup.relaunch_or_exit", addr(setup.relaunch_or_exit), addr(kelvantor_codegen_host_relaunch_or_exit)},
  };
  for (const Binding &b : cases) EXPECT_EQ(b.bound, b.body) << b.entry;
}

// Empties the three machine tables for one test and puts them back after.
class EmptyMachineHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    cd_ = g_cdrom_mod_hooks;
    st_ = g_psx_state_hooks;
    gpu_ = g_gpu_host_hooks;
    g_cdrom_mod_hooks = CdromModHooks{};
    g_psx_state_hooks = PsxStateHooks{};
    g_gpu_host_hooks = GpuHostHooks{};
  }
  void TearDown() override {
    g_cdrom_mod_hooks = cd_;
    g_psx_state_hooks = st_;
    g_gpu_host_hooks = gpu_;
  }
  CdromModHooks cd_{};
  PsxStateHooks st_{};
  GpuHostHooks gpu_{};
};

// The disc without a mod runtime: no extent or CD-DA view, sectors pass
// untouched, nothing found or fingerprinted.
TEST_F(EmptyMachineHooks, DiscAnswersAsWithoutMods) {
  EXPECT_EQ(cdrom_mod_disc_extent_start(), 0u);
  EXPECT_EQ(cdrom_mod_disc_sector_count(333000u), 333000u);
  uint8_t sector[2352];
  for (size_t i = 0; i < sizeof sector; ++i) sector[i] = uint8_t(i * 7);
  EXPECT_EQ(cdrom_mod_read_disc_extent(16, 1, sector, sizeof sector), 0);
  cdrom_mod_patch_disc_sector(16, 1, sector, sizeof sector);
  for (size_t i = 0; i < sizeof sector; ++i) ASSERT_EQ(sector[i], uint8_t(i * 7)) << "byte " << i;
  EXPECT_EQ(cdrom_mod_cdda_track_count(), 0);
  EXPECT_EQ(cdrom_mod_cdda_track_start(2), 0u);
  uint32_t source = 77;
  EXPECT_EQ(cdrom_mod_read_cdda_sector(16, sector, sizeof sector, &source), 0);
  EXPECT_EQ(source, 77u);
  uint32_t lba = 5, size = 6;
  EXPECT_EQ(cdrom_mod_disc_file_extent("SYSTEM.CNF", &lba, &size), 0);
  std::vector<uint8_t> bytes = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(cdrom_mod_read_disc_file_sectors("DATA/STAGE.BIN", 0, &bytes, &lba, &size, &error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(lba, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(error, "DATA/STAGE.BIN: not found on the disc");
  EXPECT_EQ(cdrom_mod_fingerprint(), "");
  EXPECT_EQ(cdrom_mod_read_byte(0x80010000u), 0u);
}

// The machine without save states: no scope, zero stamps, nothing saved or
// digested, no observer end.
TEST_F(EmptyMachineHooks, StateAnswersAsWithoutSaveStates) {
  machine_state_set_disc_scope(2);
  EXPECT_EQ(machine_state_disc_scope(), 0);
  uint32_t bios = 1, entry = 2;
  machine_state_get_integrity(&bios, &entry);
  EXPECT_EQ(bios, 0u);
  EXPECT_EQ(entry, 0u);
  EXPECT_EQ(machine_state_boot_state_save(nullptr, 0, 0, "unused.pst"), 0);
  char digest[65] = "untouched";
  EXPECT_FALSE(machine_state_config_digest_hex(digest));
  EXPECT_FALSE(machine_state_exe_sha256(digest));
  EXPECT_FALSE(machine_state_route_sha256(digest));
  EXPECT_STREQ(digest, "untouched");
  const std::vector<uint8_t> page(4096, 0x5A);
  EXPECT_EQ(machine_state_page_hash(page.data()), 0u);
  EXPECT_EQ(machine_state_observer_terminal_frame(), 0u);
  EXPECT_EQ(machine_state_observer_checkpoint_active(), 0);
}

// The GPU without texture replacement, the OpenGL renderer, mod banks or
// translation: all off, no bank.
TEST_F(EmptyMachineHooks, GpuAnswersAsWithoutTheHigherFolders) {
  EXPECT_EQ(gpu_host_hd_active(), 0);
  EXPECT_EQ(gpu_host_hd_dump_enabled(), 0);
  EXPECT_EQ(gpu_host_gl_frame_generation(), 0);
  EXPECT_EQ(gpu_host_gl_pgxp_render_wanted(), 0);
  const uint32_t words[9] = {0x34000000u};
  EXPECT_EQ(gpu_host_mod_texture_packet_bank(0x80100000u, words, 9), 0u);
  float weights[3] = {}, positions[6] = {};
  EXPECT_EQ(gpu_host_mod_texture_packet_precision(0x80100000u, weights, positions), 0);
}

// A renderer is chosen through its registered getter; without one the
// request falls back to the software renderer.
TEST(MachineHooks, RendererChoiceFollowsRegistration) {
  gr_set_backend(2);
  EXPECT_EQ(gr_backend(), 2);
  EXPECT_EQ(gr_backend_table(), vk_backend_get());
  gr_set_backend(1);
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_EQ(gr_backend_table(), gl_backend_get());

  gr_register_backend(1, nullptr);
  gr_set_backend(1);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
  gr_register_backend(1, gl_backend_get);
  gr_set_backend(1);
  EXPECT_EQ(gr_backend(), 1);
  gr_set_backend(0);
  EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
}

}  // namespace
}  // namespace machine_hooks_test
