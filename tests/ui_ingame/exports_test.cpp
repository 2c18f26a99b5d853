// The built program exports the picture filters under their plain C names
// and the native-text functions under their KelvantorV4 names, for modules.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

// The dynamic symbol table of `program` as `nm -D --defined-only` lists it,
// demangled when `demangle`.
std::string dynamic_symbols(const std::string& program, bool demangle) {
  const std::string out =
      (std::filesystem::temp_directory_path() / ("kv_nm_" + std::to_string(::getpid()) + (demangle ? "_c" : "")))
          .string();
  std::vector<std::string> args = {"nm", "-D", "--defined-only"};
  if (demangle) args.push_back("-C");
  args.push_back(program);
  kelvantor::test::SpawnPlan plan;
  plan.argv = args;
  plan.env = kelvantor::test::test_environment();
  plan.out.path = out;
  plan.err.fd = 2;
  int status = -1;
  if (const pid_t pid = kelvantor::test::spawn_child(plan); pid > 0) ::waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(out);
  EXPECT_EQ(status, 0) << "nm failed on " << program;
  return text.str();
}

TEST(ModuleExports, FiltersAndNativeTextAreInTheDynamicSymbolTable) {
  const std::string program = std::string(KELVANTOR_BINARY_DIR) + "/kelvantor";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const std::string plain = dynamic_symbols(program, false);
  for (const char* name : {"tarvic_frame_blend_create", "tarvic_frame_blend_destroy", "tarvic_frame_blend_reset",
                           "tarvic_frame_blend_apply", "tarvic_frame_blend_apply_holding", "tarvic_flash_guard_create",
                           "tarvic_flash_guard_destroy", "tarvic_flash_guard_set_limit", "tarvic_flash_guard_get_limit",
                           "tarvic_flash_guard_reset", "tarvic_flash_guard_apply", "tarvic_flash_guard_get_stats"}) {
    EXPECT_NE(plain.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
  }
  const std::string demangled = dynamic_symbols(program, true);
  for (const char* name :
       {"KelvantorV4::native_text_utf8(", "KelvantorV4::native_text_encode(", "KelvantorV4::NativeTextCatalog::load(",
        "KelvantorV4::NativeTextCatalog::find(", "KelvantorV4::native_font_compose("}) {
    EXPECT_NE(demangled.find(name), std::string::npos) << name;
  }
}

// Plugins reach render passes by plain name; plugin activation does not load
// them yet, so a plugin preloaded into the program finds them here.
TEST(ModuleExports, RenderPassEntriesAreInTheDynamicSymbolTable) {
  const std::string program = std::string(KELVANTOR_BINARY_DIR) + "/kelvantor";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const std::string plain = dynamic_symbols(program, false);
  for (const char* name :
       {"psx_mod_render_pass_status", "psx_mod_render_stereo_status", "psx_mod_render_local_view_status",
        "psx_mod_render_pass_plan", "psx_mod_render_pass", "psx_mod_render_pass_frame", "psx_mod_render_local_view",
        "psx_mod_run_guest_span", "psx_mod_render_view_offset", "psx_mod_local_view_scope",
        "psx_mod_set_render_pass_netplay", "psx_mod_set_render_pass_flip", "psx_mod_activate_render_pass_rate",
        "mod_register_frame_hook", "debug_cpu_ptr"}) {
    const bool found = plain.find(std::string(" T ") + name + "\n") != std::string::npos ||
                       plain.find(std::string(" B ") + name + "\n") != std::string::npos ||
                       plain.find(std::string(" D ") + name + "\n") != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
}

// Motion capture, projection capture and the OpenXR bridge are for plugins
// only: nothing inside the program calls most of them.
TEST(ModuleExports, CaptureAndOpenXrEntriesAreInTheDynamicSymbolTable) {
  const std::string program = std::string(KELVANTOR_BINARY_DIR) + "/kelvantor";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const std::string plain = dynamic_symbols(program, false);
  for (const char* name : {"psx_motion_identity",
                           "psx_motion_set_create",
                           "psx_motion_set_destroy",
                           "psx_motion_invalidate",
                           "psx_motion_begin",
                           "psx_motion_read_matrix",
                           "psx_motion_write_matrix",
                           "psx_motion_track",
                           "psx_motion_prepare",
                           "psx_motion_apply",
                           "psx_motion_blend_at",
                           "psx_motion_blend_matrix",
                           "psx_projection_create",
                           "psx_projection_destroy",
                           "psx_projection_invalidate",
                           "psx_projection_reset_session",
                           "psx_projection_capture_begin",
                           "psx_projection_capture_end",
                           "psx_projection_replay_begin",
                           "psx_projection_replay_end",
                           "psx_projection_stats",
                           "psx_projection_command",
                           "g_psx_projection_command",
                           "psx_mod_openxr_enable",
                           "psx_mod_openxr_recenter",
                           "psx_mod_openxr_quad",
                           "psx_mod_openxr_surface",
                           "psx_mod_openxr_native_surface",
                           "psx_mod_openxr_begin",
                           "psx_mod_openxr_view",
                           "psx_mod_openxr_input",
                           "psx_mod_openxr_hands",
                           "psx_mod_openxr_end",
                           "vr_pose_to_view",
                           "vr_pose_to_transform"}) {
    const bool found = plain.find(std::string(" T ") + name + "\n") != std::string::npos ||
                       plain.find(std::string(" B ") + name + "\n") != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
