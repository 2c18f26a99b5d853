// Start-up's widescreen step: the order of its calls (recorded), the values
// each call receives, defaults included, and the widescreen layer's own
// state after a whole file has been applied.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/title_ws_cull.h"
#include "config_fixture.h"
#include "core/gte_projection.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_view.h"
#include "host/mod_presentation.h"
#include "render_gl/gl_wide.h"
#include "ws_words.h"

namespace {

using KelvantorV4::GameConfig;
using KelvantorV4::TitleWidescreenCalls;
using namespace kelvantor::test::ws_words;

// Every recorded call: its name and, for the calls whose values matter
// here, the values as text.
std::vector<std::string> g_calls;

std::string list(const uint32_t* v, int32_t n) {
  std::string out = "[";
  for (int32_t i = 0; i < n; ++i) out += fmt::format("{}{:X}", i ? " " : "", v[i]);
  return out + "]";
}

#define REC(member) c.member = [](auto...) { g_calls.push_back(#member); }
#define REC_INT(member) c.member = [](auto...) { g_calls.push_back(#member); return 0; }

TitleWidescreenCalls recording_calls() {
  TitleWidescreenCalls c{};
  c.projection_hud = [](uint32_t anchor, int32_t hud) { g_calls.push_back(fmt::format("projection_hud {:X} {}", anchor, hud)); };
  REC(auto_ui_squash);
  REC(auto_ui_in_place);
  REC(auto_ui_proportional);
  REC(full_2d);
  c.bg2d_configure = [](uint32_t a, uint32_t b, uint32_t m, uint32_t s, uint32_t cols, uint32_t layers, uint32_t stride,
                        uint32_t cap) {
    g_calls.push_back(fmt::format("bg2d_configure {:X} {:X} {:X} {:X} {} {} {} {}", a, b, m, s, cols, layers, stride, cap));
    return 0;
  };
  REC(gte_game_mode);
  REC(precise_nclip);
  c.gameplay_state_gate = [](uint32_t addr, const uint32_t* v, int32_t n) {
    g_calls.push_back(fmt::format("gameplay_state_gate {:X} {}", addr, list(v, n)));
  };
  c.native_wide = [](int32_t f) { g_calls.push_back(fmt::format("native_wide {}", f)); };
  REC(nw_hud_corners);
  c.nw_left_hud_packet_range = [](uint32_t lo, uint32_t hi) {
    g_calls.push_back(fmt::format("nw_left_hud_packet_range {:X} {:X}", lo, hi));
  };
  REC(nw_backdrop);
  REC(nw_flat_backdrop);
  REC(nw_phase_backdrop);
  c.nw_textured_edges = [](int32_t f, int32_t pct) { g_calls.push_back(fmt::format("nw_textured_edges {} {}", f, pct)); };
  c.wide_fast = [](int on) {
    g_calls.push_back(fmt::format("wide_fast {}", on));
    return on;
  };
  c.signed_x_bound_sites = [](const uint32_t* pcs, const uint32_t* insns, int32_t n) {
    g_calls.push_back(fmt::format("signed_x_bound_sites {} {}", list(pcs, n), list(insns, n)));
  };
  REC(clear_reveal);
  c.cull_guard_pixels = [](int32_t n) { g_calls.push_back(fmt::format("cull_guard_pixels {}", n)); };
  REC(activation_guard_pixels);
  c.explicit_cull_sites = [](const uint32_t* b, int32_t bn, const uint32_t* s, int32_t sn, const uint32_t* r,
                             int32_t rn) {
    g_calls.push_back(fmt::format("explicit_cull_sites {} {} {}", list(b, bn), list(s, sn), list(r, rn)));
  };
  REC(slti_lower_cull_sites);
  REC(bias_lower_cull_sites);
  REC(negsub_cull_sites);
  REC(vxrange_cull_sites);
  REC(depth_cull_sites);
  REC(plane_nx_sites);
  REC(xclip_load_sites);
  c.branch_cull_sites = [](const uint32_t* a, int32_t an, const uint32_t* b, int32_t bn, const uint32_t* k,
                           int32_t kn) {
    g_calls.push_back(fmt::format("branch_cull_sites {} {} {}", list(a, an), list(b, bn), list(k, kn)));
  };
  c.clip_edge_x_load_sites = [](const uint32_t* pcs, int32_t n, int32_t width) {
    g_calls.push_back(fmt::format("clip_edge_x_load_sites {} {}", list(pcs, n), width));
  };
  c.cull_keep_sites = [](const uint32_t* pcs, const uint32_t* insns, const uint32_t* results, int32_t n) {
    g_calls.push_back(fmt::format("cull_keep_sites {} {} {}", list(pcs, n), list(insns, n), list(results, n)));
  };
  REC(sxy_cull_sites);
  REC(packed_x_sites);
  c.masked_reject_sites = [](const uint32_t* pcs, const uint32_t* insns, const uint32_t* masks, int32_t n) {
    g_calls.push_back(fmt::format("masked_reject_sites {} {} {}", list(pcs, n), list(insns, n), list(masks, n)));
  };
  c.cull_scale_sites = [](const uint32_t* pcs, const uint32_t*, const uint32_t* rt, const int32_t* half, int32_t n) {
    std::string h;
    for (int32_t i = 0; i < n; ++i) h += fmt::format(" {}", half[i]);
    g_calls.push_back(fmt::format("cull_scale_sites {} {}{}", list(pcs, n), list(rt, n), h));
  };
  REC(angle_sites);
  REC(draw_distance_clamps);
  REC_INT(mod_immediate_sites);
  c.aspect_cone = [](const uint32_t* pcs, const uint32_t*, const int32_t* cos, const uint8_t*, const uint8_t* x,
                     const uint8_t*, const uint8_t*, const uint8_t* guard, int32_t n, uint32_t forward,
                     const uint32_t* offsets, uint32_t type_offset, int32_t hyst, int32_t reserve,
                     const uint32_t* counts, const uint32_t* caps, const uint32_t* masks) {
    std::string s = fmt::format("aspect_cone {} {:X} {} {} {} {} {} {} {}", list(pcs, n), forward, list(offsets, 3),
                                type_offset, hyst, reserve, list(counts, 3), list(caps, 3), list(masks, 3));
    for (int32_t i = 0; i < n; ++i) s += fmt::format(" {}/{}/{}", cos[i], x[i], guard[i]);
    g_calls.push_back(s);
  };
  c.dome_sites = [](const uint32_t* sites, int32_t n) { g_calls.push_back("dome_sites " + list(sites, n)); };
  c.auto_hooks = [](int32_t a, int32_t b) { g_calls.push_back(fmt::format("auto_hooks {} {}", a, b)); };
  REC(cull_screen_x_sites);
  c.cull_imms = [](const uint32_t* w, int32_t wn, const uint32_t* h, int32_t hn) {
    g_calls.push_back(fmt::format("cull_imms {} {}", list(w, wn), list(h, hn)));
  };
  c.backdrop_sites = [](const uint32_t* pcs, int32_t n) { g_calls.push_back("backdrop_sites " + list(pcs, n)); };
  return c;
}

// The names of the recorded calls, values dropped.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const std::string& c : g_calls) out.push_back(c.substr(0, c.find(' ')));
  return out;
}

std::string find_call(const std::string& name) {
  for (const std::string& c : g_calls)
    if (c.rfind(name + " ", 0) == 0 || c == name) return c;
  return "(not called: " + name + ")";
}

class TitleWidescreen : public kelvantor::test::RuntimeTables {
 protected:
  GameConfig cfg(const std::string& tables) { return load(std::string(kelvantor::test::kMinimalGame) + tables); }
  void record(const GameConfig& c) {
    g_calls.clear();
    KelvantorV4::apply_title_widescreen(c, recording_calls());
  }
};

// A file that gives every key and list of the family once.
std::string whole_file() {
  return fmt::format(R"([widescreen]
sprite_tag_funcs = ["0x80012000"]
sprite_anchor_addr = "0x800F0000"
hud_sprt_squash = true
auto_ui_squash = true
auto_ui_anchor = "in_place"
auto_ui_size = "proportional"
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "0x800C0000"
gameplay_state_values = ["3", "5"]
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "0x80100000"
nw_left_hud_packet_hi = "0x80108000"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 150
nw_full_mirror = true
[[widescreen.signed_x_bound]]
address = "0x80013000"
expected = "0x{:08X}"
[widescreen.cull]
bias_sites = ["0x80014000"]
slti_sites = ["0x80014004"]
range_sites = ["0x80014008"]
bias_lower_sites = ["0x8001400C"]
slti_lower_sites = ["0x80014010"]
negsub_sites = ["0x80014014"]
vxrange_sites = ["0x80014018"]
depth_sites = ["0x8001401C"]
plane_nx_sites = ["0x80014020"]
xclip_load_sites = ["0x80014024"]
bltz_sites = ["0x80014028"]
bgez_sites = ["0x8001402C"]
branch_keep_sites = ["0x80014030"]
clip_edge_x_load_sites = ["0x80014034"]
screen_x_sites = ["0x80014038"]
guard_pixels = 6
activation_guard_pixels = 4
screen_w_imms = ["0x200"]
auto_screen_x = true
auto_backdrop = true
[[widescreen.cull.masked_reject]]
address = "0x80015000"
expected = "0x{:08X}"
reject_mask = "0xFF00"
[[widescreen.cull.packed_x]]
address = "0x80015004"
expected = "0x{:08X}"
[[widescreen.cull.keep]]
address = "0x80015008"
expected = "0x{:08X}"
result = 1
[[widescreen.cull.keep]]
address = "0x8001500C"
expected = "0x{:08X}"
result = 0
{}[[widescreen.cull.scale]]
address = "0x80015020"
expected = "0x{:08X}"
operand = "rt"
half_extent = 160
[[widescreen.cull.angle]]
address = "0x80015024"
expected = "0x{:08X}"
[widescreen.cull.aspect_cone]
forward_addr = "0x800A0000"
object_type_offset = 12
object_reg = 16
x_reg = 8
z_reg = 9
y_reg = 10
hysteresis_pixels = 20
queue_reserve = 2
forward_offsets = [4, 0, 2]
queue_count_addrs = ["0x800B0000", "0x800B0002", "0x800B0004"]
queue_capacities = [64, 32, 16]
queue_type_masks = ["0x0F", "0xF0", "0x100"]
[[widescreen.cull.aspect_cone.sites]]
address = "0x80015030"
expected = "0x{:08X}"
queue_guard = false
[widescreen.bg2d]
layer_base = "0x80090000"
ring_cols = 32
[widescreen.backdrop]
x_sites = ["0x80016000", "0x80016008"]
[widescreen.dome]
call_sites = ["0x80017000"]
)",
                     word(kAddiuNeg53), word(kBneZero), word(kSltu), word(kSlti320), word(kSlt),
                     fmt::format("[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [4, 5, 6]\n"
                                 "fold_addresses = [\"0x80015010\", \"0x80015014\", \"0x80015018\"]\n"
                                 "fold_expected = [\"0x{:08X}\", \"0x{:08X}\", \"0x{:08X}\"]\n"
                                 "consumer_address = \"0x8001501C\"\nconsumer_expected = \"0x{:08X}\"\n",
                                 word(kAnd0), word(kAnd1), word(kAnd2), word(kBeqF)),
                     word(kSltu), word(kAngle1023), word(kSlti300));
}

TEST_F(TitleWidescreen, CallsComeInTheStartUpOrder) {
  record(cfg(whole_file()));
  const std::vector<std::string> expected = {
      "projection_hud", "auto_ui_squash", "auto_ui_in_place", "auto_ui_proportional", "full_2d", "bg2d_configure",
      "gte_game_mode", "precise_nclip", "gameplay_state_gate", "native_wide", "nw_hud_corners",
      "nw_left_hud_packet_range", "nw_backdrop", "nw_flat_backdrop", "nw_phase_backdrop", "nw_textured_edges",
      "wide_fast", "signed_x_bound_sites", "clear_reveal", "cull_guard_pixels", "activation_guard_pixels",
      "explicit_cull_sites", "slti_lower_cull_sites", "bias_lower_cull_sites", "negsub_cull_sites",
      "vxrange_cull_sites", "depth_cull_sites", "plane_nx_sites", "xclip_load_sites", "branch_cull_sites",
      "clip_edge_x_load_sites", "cull_keep_sites", "sxy_cull_sites", "packed_x_sites", "masked_reject_sites",
      "cull_scale_sites", "angle_sites", "draw_distance_clamps", "mod_immediate_sites", "aspect_cone", "dome_sites",
      "auto_hooks", "cull_screen_x_sites", "cull_imms", "backdrop_sites"};
  EXPECT_EQ(names(), expected);

  // The values, records split into parallel arrays in file order.
  EXPECT_EQ(find_call("projection_hud"), "projection_hud 800F0000 1");
  EXPECT_EQ(find_call("bg2d_configure"), "bg2d_configure 80090000 800A21B8 800CD338 8008EC10 32 3 84 1000");
  EXPECT_EQ(find_call("gameplay_state_gate"), "gameplay_state_gate 800C0000 [3 5]");
  EXPECT_EQ(find_call("native_wide"), "native_wide 0");
  EXPECT_EQ(find_call("nw_left_hud_packet_range"), "nw_left_hud_packet_range 80100000 80108000");
  EXPECT_EQ(find_call("nw_textured_edges"), "nw_textured_edges 1 150");
  EXPECT_EQ(find_call("wide_fast"), "wide_fast 0");  // nw_full_mirror inverted
  EXPECT_EQ(find_call("signed_x_bound_sites"), fmt::format("signed_x_bound_sites [80013000] [{:X}]", word(kAddiuNeg53)));
  EXPECT_EQ(find_call("cull_guard_pixels"), "cull_guard_pixels 6");
  EXPECT_EQ(find_call("explicit_cull_sites"), "explicit_cull_sites [80014000] [80014004] [80014008]");
  EXPECT_EQ(find_call("branch_cull_sites"), "branch_cull_sites [80014028] [8001402C] [80014030]");
  EXPECT_EQ(find_call("clip_edge_x_load_sites"), "clip_edge_x_load_sites [80014034] 512");  // from screen_w_imms
  EXPECT_EQ(find_call("cull_keep_sites"), fmt::format("cull_keep_sites [80015008 8001500C] [{:X} {:X}] [1 0]",
                                                      word(kSlti320), word(kSlt)));
  EXPECT_EQ(find_call("masked_reject_sites"),
            fmt::format("masked_reject_sites [80015000] [{:X}] [FF00]", word(kBneZero)));
  EXPECT_EQ(find_call("cull_scale_sites"), "cull_scale_sites [80015020] [1] 160");
  EXPECT_EQ(find_call("aspect_cone"),
            "aspect_cone [80015030] 800A0000 [4 0 2] 12 20 2 [800B0000 800B0002 800B0004] [40 20 10] [F F0 100] "
            "300/8/0");
  EXPECT_EQ(find_call("dome_sites"), "dome_sites [80017000]");
  EXPECT_EQ(find_call("auto_hooks"), "auto_hooks 1 1");
  EXPECT_EQ(find_call("cull_imms"), "cull_imms [200] [E0 F1]");
  EXPECT_EQ(find_call("backdrop_sites"), "backdrop_sites [80016000 80016008]");
}

TEST_F(TitleWidescreen, WithoutATableTheDefaultsReachTheLayer) {
  record(cfg(""));
  EXPECT_EQ(g_calls.size(), 44u);  // every call but the backdrop store sites
  EXPECT_EQ(find_call("backdrop_sites"), "(not called: backdrop_sites)");
  EXPECT_EQ(find_call("projection_hud"), "projection_hud 0 0");
  EXPECT_EQ(find_call("native_wide"), "native_wide 1");
  EXPECT_EQ(find_call("wide_fast"), "wide_fast 1");
  EXPECT_EQ(find_call("bg2d_configure"), "bg2d_configure 800971F8 800A21B8 800CD338 8008EC10 64 3 84 1000");
  EXPECT_EQ(find_call("gameplay_state_gate"), "gameplay_state_gate 0 []");
  EXPECT_EQ(find_call("nw_textured_edges"), "nw_textured_edges 0 0");
  EXPECT_EQ(find_call("cull_imms"), "cull_imms [140 141] [E0 F1]");
  EXPECT_EQ(find_call("clip_edge_x_load_sites"), "clip_edge_x_load_sites [] 320");
  EXPECT_EQ(find_call("aspect_cone"), "aspect_cone [] 0 [0 2 4] 0 0 0 [0 0 0] [0 0 0] [0 0 0]");
  EXPECT_EQ(find_call("dome_sites"), "dome_sites []");
}

TEST_F(TitleWidescreen, ImmediatesOnlyWhenAListIsGivenAndTheClipEdgeWidth) {
  struct Row {
    std::string cull;
    std::string imms;  // the recorded call
    int width;
  };
  const Row rows[] = {
      {"screen_w_imms = []\nscreen_h_imms = []\n", "(not called: cull_imms)", 320},
      {"screen_w_imms = []\n", "cull_imms [] [E0 F1]", 320},
      {"screen_h_imms = [\"0x100\"]\n", "cull_imms [140 141] [100]", 320},
      {"screen_w_imms = [\"0x200\"]\n", "cull_imms [200] [E0 F1]", 512},
      {"screen_w_imms = [\"0x200\"]\nclip_edge_width = 300\n", "cull_imms [200] [E0 F1]", 300},
  };
  for (const Row& r : rows) {
    record(cfg("[widescreen.cull]\n" + r.cull));
    EXPECT_EQ(find_call("cull_imms"), r.imms) << r.cull;
    EXPECT_EQ(find_call("clip_edge_x_load_sites"), fmt::format("clip_edge_x_load_sites [] {}", r.width)) << r.cull;
    EXPECT_EQ(KelvantorV4::title_clip_edge_width(cfg("[widescreen.cull]\n" + r.cull)), r.width);
  }
}

TEST_F(TitleWidescreen, ListsLongerThanTheLayerKeepsPrintOneLineEach) {
  std::string values, domes, xs, bounds;
  for (int i = 0; i < 20; ++i) values += fmt::format("{}\"{}\"", i ? ", " : "", i);
  for (int i = 0; i < 40; ++i) domes += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80040000 + 4 * i);
  for (int i = 0; i < 17; ++i) xs += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80050000 + 4 * i);
  for (uint32_t i = 0; i < 65; ++i)
    bounds += fmt::format("[[widescreen.signed_x_bound]]\naddress = \"0x{:08X}\"\nexpected = \"0x{:08X}\"\n",
                          0x80060000 + 4 * i, word(kLui));
  const GameConfig c = cfg(fmt::format("[widescreen]\ngameplay_state_addr = \"0x800C0000\"\ngameplay_state_values = "
                                       "[{}]\n{}[widescreen.dome]\ncall_sites = [{}]\n[widescreen.backdrop]\nx_sites = "
                                       "[{}]\n",
                                       values, bounds, domes, xs));
  EXPECT_EQ(KelvantorV4::title_widescreen_cap_lines(c),
            "kelvantor: [widescreen] gameplay_state_values lists 20 entries; the widescreen layer keeps the first 16\n"
            "kelvantor: [widescreen] signed_x_bound lists 65 entries; the widescreen layer keeps the first 64\n"
            "kelvantor: [widescreen] dome.call_sites lists 40 entries; the widescreen layer keeps the first 32\n"
            "kelvantor: [widescreen] backdrop.x_sites lists 17 entries; the widescreen layer keeps the first 16\n");
  // At the limits nothing is printed.
  EXPECT_EQ(KelvantorV4::title_widescreen_cap_lines(cfg(fmt::format(
                "[widescreen]\ngameplay_state_addr = \"0x800C0000\"\ngameplay_state_values = [{}]\n",
                values.substr(0, values.find("\"16\"") - 2)))),
            "");
}

TEST_F(TitleWidescreen, TheLayerHoldsEveryAppliedValue) {
  const GameConfig c = cfg(whole_file());
  KelvantorV4::apply_title_widescreen(c);

  EXPECT_EQ(g_ws_anchor_addr, 0x800F0000u);
  EXPECT_EQ(g_ws_hud_sprt, 1);
  EXPECT_EQ(g_ws_native_wide, 0);
  EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
  EXPECT_EQ(ws_auto_ui_squash, 1);
  EXPECT_EQ(ws_auto_ui_in_place, 1);
  EXPECT_EQ(ws_auto_ui_proportional, 1);
  EXPECT_EQ(ws_full_2d, 1);
  EXPECT_EQ(ws_gte_game_mode_cfg, 1);
  EXPECT_EQ(ws_precise_nclip_cfg, 1);
  EXPECT_EQ(ws_nw_hud_corners, 1);
  EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x00100000u);  // the layer keeps physical addresses
  EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x00108000u);
  EXPECT_EQ(ws_nw_backdrop, 1);
  EXPECT_EQ(ws_nw_flat_backdrop, 1);
  EXPECT_EQ(ws_nw_phase_backdrop, 1);
  EXPECT_EQ(ws_nw_textured_edges, 1);
  EXPECT_EQ(g_ws_tex_edge_pct, 150);
  EXPECT_EQ(ws_clear_reveal, 1);
  EXPECT_EQ(ws_cull_guard_pixels, 6);
  EXPECT_EQ(ws_activation_guard_pixels, 4);
  EXPECT_EQ(ws_auto_cull_on_cfg, 1);
  EXPECT_EQ(ws_auto_backdrop_on_cfg, 1);

  // Site lookups, each list in its own table (KSEG aliases found too).
  struct Site {
    int (*is)(uint32_t);
    uint32_t pc;
    const char* what;
  };
  const Site sites[] = {
      {psx_ws_is_cull_bias_site, 0x80014000, "bias"},       {psx_ws_is_cull_slti_site, 0x00014004, "slti"},
      {psx_ws_is_cull_range_site, 0xA0014008, "range"},     {psx_ws_is_cull_bias_lower_site, 0x8001400C, "bias_lower"},
      {psx_ws_is_cull_slti_lower_site, 0x80014010, "slti_lower"}, {psx_ws_is_cull_negsub_site, 0x80014014, "negsub"},
      {psx_ws_is_cull_vxrange_site, 0x80014018, "vxrange"}, {psx_ws_is_cull_depth_site, 0x8001401C, "depth"},
      {psx_ws_is_cull_plane_nx_site, 0x80014020, "plane_nx"}, {psx_ws_is_cull_xclip_load_site, 0x80014024, "xclip"},
      {psx_ws_is_cull_bltz_site, 0x80014028, "bltz"},       {psx_ws_is_cull_bgez_site, 0x8001402C, "bgez"},
      {psx_ws_is_cull_branch_keep_site, 0x80014030, "branch_keep"}, {psx_ws_is_backdrop_site, 0x80016008, "backdrop"},
  };
  for (const Site& s : sites) {
    EXPECT_EQ(s.is(s.pc), 1) << s.what;
    EXPECT_EQ(s.is(s.pc + 0x100), 0) << s.what;
  }
  EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80014038, nullptr), 1);
  EXPECT_EQ(psx_ws_is_cull_clip_edge_x_load_site(0x80014034, nullptr), 1);
  EXPECT_EQ(psx_ws_clip_edge_width(), 512);
  EXPECT_EQ(psx_ws_is_cull_w_imm(0x200), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(0x140), 0);
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80013000, word(kAddiuNeg53)), 1);
  EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80013000, word(kOri320)), 0);
  EXPECT_EQ(g_psx_ws_sxy_cull_n, 1);
  uint32_t out = 7;
  EXPECT_EQ(psx_ws_cull_keep_site(0x80015008, word(kSlti320), 0, &out), 1);
  EXPECT_EQ(psx_ws_cull_keep_site(0x80015008, word(kSlt), 0, &out), 0);  // the word must match
  EXPECT_EQ(psx_ws_cull_packed_x_site(0x80015004, word(kSltu), 1, 2, &out), 1);
  EXPECT_EQ(psx_ws_cull_scale_site(0x80015020, word(kSltu), 1, 2, &out), 1);
  EXPECT_EQ(psx_ws_angle_site(0x80015024, word(kAngle1023), &out), 1);
  uint64_t cone[GPU_WS_CONE_DEBUG_WORDS] = {};
  EXPECT_NE(gpu_ws_get_aspect_cone_site_debug(0x80015030, cone), 0);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80015034, cone), 0);

  // Back to a title without tables for the tests that follow in this process.
  KelvantorV4::apply_title_widescreen(cfg(""));
  gpu_ws_clear_cull_sites();
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x80014000), 0);
  EXPECT_EQ(g_ws_native_wide, 1);
  EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
  EXPECT_EQ(ws_full_2d, 0);
}

#undef REC
#undef REC_INT

}  // namespace
