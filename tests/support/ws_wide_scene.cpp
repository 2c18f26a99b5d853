#include "support/ws_wide_scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "app/title_ws_cull.h"
#include "config/game_config.h"
#include "debug/debug_server.h"
#include "devices/timers_vblank.h"
#include "host/frame_steps.h"
#include "host/mod_presentation.h"
#include "support/guest_symbols.h"
#include "support/machine_harness.h"
#include "support/mailbox.h"

namespace kelvantor::test {

namespace {

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

WsSceneSymbols ws_scene_symbols() {
  const std::string guest = std::string(KELVANTOR_BINARY_DIR) + "/guest/ws_wide_scene";
  WsSceneSymbols s;
  const auto syms = guest_elf_symbols(guest + ".elf");
  if (syms.count("ws_cull_bltz_site")) s.bltz = syms.at("ws_cull_bltz_site");
  if (syms.count("ws_cull_slti_site")) s.slti = syms.at("ws_cull_slti_site");
  if (syms.count("ws_hud_packets")) s.hud = syms.at("ws_hud_packets");
  const std::vector<uint8_t> exe = read_file(guest + ".exe");
  if (exe.size() >= 0x14)
    s.entry = uint32_t(exe[0x10]) | uint32_t(exe[0x11]) << 8 | uint32_t(exe[0x12]) << 16 | uint32_t(exe[0x13]) << 24;
  return s;
}

std::string ws_scene_toml(const WsSceneSymbols& s, const std::string& aspect, const std::string& widescreen_lines) {
  return "[game]\nname = \"Widescreen Scene\"\nexe = \"WIDE.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"" + hex(s.entry) + "\"\ntext_size = \"0x8000\"\nstack_base = \"0x801FFFF0\"\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n"
         "[video]\naspect_ratio = \"" + aspect + "\"\n"
         "[widescreen]\nsprite_anchor_addr = \"" + hex(s.hud) + "\"\ngte_game_mode = true\n" + widescreen_lines +
         "[widescreen.cull]\nslti_sites = [\"" + hex(s.slti) + "\"]\nbltz_sites = [\"" + hex(s.bltz) + "\"]\n";
}

void ws_scene_run_wide(MachineHarness& m, const WsSceneSymbols& s, const std::string& dir, void (*vblank)(),
                       uint64_t settle_cycles) {
  const std::string toml = dir + "/game.toml";
  std::ofstream(toml) << ws_scene_toml(s, "16:9", "native_wide = true\nnw_hud_corners = true\n");
  const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(toml);
  KelvantorV4::apply_title_widescreen(cfg);
  g_video_aspect_num = cfg.runtime.aspect_width;
  g_video_aspect_den = cfg.runtime.aspect_height;
  refresh_widescreen_projection();
  gpu_set_vblank_callback(vblank);
  m.run_until([](const MachineHarness& h) { return h.mailbox().has_value(); }, 200 * 564480ull);
  EXPECT_TRUE(m.mailbox()) << "the program never finished its setup\n" << m.tty();
  fntrace_mark_game_started();
  const auto drawn = m.run_frames(6);
  if (settle_cycles) m.run_cycles(settle_cycles);
  gpu_set_vblank_callback(nullptr);
  EXPECT_FALSE(drawn.ended) << m.tty();
}

}  // namespace kelvantor::test
