// Display services for plugins: the HD texture pack of the calling plugin's
// feature (refused without a chosen folder, the open pack kept), the dump
// switch and reload that need an open pack, and forwards that pass their
// arguments and answers unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "gpu/gpu.h"
#include "gpu/ws_config.h"
#include "gpu/ws_tags.h"
#include "mods/kelvantor_plugin.h"
#include "textures/gpu_hd_textures.h"

namespace {

namespace fs = std::filesystem;

std::string pack_root() {
  GpuHdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  return diag.root ? diag.root : "";
}

class ModDisplayServices : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_hd_textures_shutdown();
    dir_ = fs::temp_directory_path() / ("kv_mod_display_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "replacements");
    fs::create_directories(dir_ / "dumps");
  }
  void TearDown() override {
    gpu_hd_textures_shutdown();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(ModDisplayServices, WithoutAChosenFolderThePackIsRefusedAndKept) {
  char error[512] = {0};
  ASSERT_EQ(gpu_hd_textures_configure(dir_.c_str(), 1, 0, error, sizeof error), 1) << error;
  const std::string before = pack_root();
  ASSERT_FALSE(before.empty());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 0, 1), 0) << "no plugin with a chosen folder is calling";
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kelvantor: HD textures require a selected pack folder\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(pack_root(), before);
  EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 1) << "the open pack's switches stay";
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
}

TEST_F(ModDisplayServices, DumpAndReloadNeedAnOpenPack) {
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelvantor: HD textures: No texture-pack session is active.\n");

  char error[512] = {0};
  ASSERT_EQ(gpu_hd_textures_configure(dir_.c_str(), 1, 0, error, sizeof error), 1) << error;
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
  EXPECT_EQ(psx_mod_set_hd_texture_dump(0), 1);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
  testing::internal::CaptureStdout();
  EXPECT_NE(psx_mod_reload_hd_texture_pack(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pack_root(), dir_.string());
}

TEST_F(ModDisplayServices, ForwardsPassAnswersThrough) {
  gpu_init();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  EXPECT_EQ(psx_mod_display_width(), info.width);
  EXPECT_EQ(psx_mod_display_height(), info.height);
  gpu_write_gp1(0x08000001u);  // 320 -> 368 wide
  gpu_get_display_info(&info);
  EXPECT_EQ(psx_mod_display_width(), info.width);

  EXPECT_EQ(psx_mod_set_gte_sxy_tracking(1), 1) << "the new state comes back";
  EXPECT_EQ(psx_mod_gte_sxy_recent(12, 34), 0) << "no coordinate seen (widescreen off)";
  EXPECT_EQ(psx_mod_set_gte_sxy_tracking(0), 0);
  EXPECT_EQ(psx_mod_widescreen_x_margin(), psx_ws_x_margin());
}

}  // namespace
