// Widened culling: the sorted site tables, the comparison rules with the
// margin at 0 and above, the pattern sites, the aspect cone's per-object
// state, the view-cone mathematics, the backdrop hooks and their ring, and
// the module callback slots that reach these rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "gpu/ws_cull.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader.h"
#include "ws_fixture.h"

namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WsCull : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    show_display();
  }
  void TearDown() override {
    gpu_ws_clear_cull_sites();
    gpu_ws_set_adaptive_backdrop_preload(0);
    WsTest::TearDown();
  }
  static void margin(int32_t m) { gpu_ws_set_margin_override(m); }
};

TEST_F(WsCull, SiteTablesCapSortAndFoldAliases) {
  std::vector<uint32_t> pcs;
  for (uint32_t i = 0; i < 300; ++i) pcs.push_back(0x80100000u + 4 * (299 - i));  // descending
  testing::internal::CaptureStderr();
  gpu_ws_set_cull_screen_x_sites(pcs.data(), 300);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the "
                          "cap stay vanilla in interpreted code\n"),
            1);
  // The first 256 given are kept: the highest addresses.
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x80100000u + 4 * 299, nullptr));
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x80100000u + 4 * 44, nullptr));
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80100000u + 4 * 43, nullptr));
  int32_t index = -1;
  ASSERT_TRUE(psx_ws_is_cull_screen_x_site(0x80100000u + 4 * 44, &index));
  EXPECT_EQ(index, 0) << "kept sorted ascending";

  // KUSEG, KSEG0 and KSEG1 aliases are one site.
  const uint32_t aliases[] = {0x80012340u, 0xA0012340u, 0x00012340u};
  gpu_ws_set_cull_screen_x_sites(aliases, 3);
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0xA0012340u, &index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80012344u, nullptr));

  // Zero sites or a null list empty the table.
  gpu_ws_set_cull_screen_x_sites(aliases, 0);
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80012340u, nullptr));
  gpu_ws_set_cull_screen_x_sites(aliases, 3);
  gpu_ws_set_cull_screen_x_sites(nullptr, 3);
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80012340u, nullptr));

  // Lower-bias sites given in descending order are found; their cap is silent.
  testing::internal::CaptureStderr();
  gpu_ws_set_bias_lower_cull_sites(pcs.data(), 300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(psx_ws_is_cull_bias_lower_site(0x80100000u + 4 * 100));
  EXPECT_TRUE(psx_ws_is_cull_bias_lower_site(0x80100000u + 4 * 299));
}

TEST_F(WsCull, RulesAreVanillaAtMarginZeroAndWidenedAbove) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  struct Case {
    const char* what;
    uint32_t (*rule)();
    uint32_t at0, at10;
  };
  const Case cases[] = {
      {"lui_hi(0xFFFF)", [] { return psx_ws_cull_lui_hi(0xFFFF); }, 0xFFFF0000u, 0xFFF50000u},
      {"lui_hi(0)", [] { return psx_ws_cull_lui_hi(0); }, 0, 0},
      {"lui_hi(5)", [] { return psx_ws_cull_lui_hi(5); }, 0x00050000u, 0x000F0000u},
      {"depth_bound(-5) at 16:9", [] { return uint32_t(psx_ws_depth_bound(-5)); }, uint32_t(-5), uint32_t(-7)},
      {"bltz(-5)", [] { return psx_ws_cull_bltz(-5); }, 1, 0},
      {"bgez(-10)", [] { return psx_ws_cull_bgez(-10); }, 0, 1},
      {"bltz_hi(-5 << 16)", [] { return psx_ws_cull_bltz_hi(-5 * 65536); }, 1, 0},
      {"slti(325, 320)", [] { return psx_ws_cull_slti(325, 320); }, 0, 1},
      {"slti_lower(-5, 0)", [] { return psx_ws_cull_slti_lower(-5, 0); }, 1, 0},
      {"sltiu(-5, 320)", [] { return psx_ws_cull_sltiu(0xFFFFFFFBu, 320); }, 0, 1},
      {"sltu_band(-40, 320)", [] { return psx_ws_cull_sltu_band(0xFFD8u, 320); }, 0, 1},
      {"sltu_band(-41 x4)", [] { return psx_ws_cull_sltu_band(uint32_t(int16_t(-41)) & 0xFFFF, 320); }, 0, 0},
      {"vxrange(0xFFFB, 320)", [] { return psx_ws_cull_vxrange(0xFFFB, 320); }, 0, 1},
      {"xclip_bound(300)", [] { return uint32_t(psx_ws_xclip_bound(300)); }, 300, 0x7FFFFFFFu},
      {"clip_edge_x(0, 320)", [] { return uint32_t(psx_ws_clip_edge_x(0, 320)); }, 0, uint32_t(-10)},
      {"clip_edge_x(320, 320)", [] { return uint32_t(psx_ws_clip_edge_x(320, 320)); }, 320, 330},
      {"clip_edge_x(100, 320)", [] { return uint32_t(psx_ws_clip_edge_x(100, 320)); }, 100, 100},
      {"screen_x_bound(-320)", [] { return uint32_t(psx_ws_screen_x_bound(-320)); }, uint32_t(-320), uint32_t(-330)},
      {"screen_x_bound(0)", [] { return uint32_t(psx_ws_screen_x_bound(0)); }, 0, 0},
      {"player_x_bound(320)", [] { return uint32_t(psx_ws_player_x_bound(320)); }, 320, 340},
      {"plane_nx(-1000)", [] { return uint32_t(psx_ws_plane_nx(-1000)); }, uint32_t(-1000), uint32_t(-750)},
      {"cull_scale(160, 160)", [] { return uint32_t(psx_ws_cull_scale(160, 160)); }, 160, 170},
      {"keep_result(1, 0)", [] { return psx_ws_cull_keep_result(1, 0); }, 1, 0},
      {"masked_reject(1, 4)", [] { return uint32_t(psx_ws_masked_reject(1, 4)); }, 1, 0},
  };
  for (const Case& c : cases) {
    margin(0);
    EXPECT_EQ(c.rule(), c.at0) << c.what << " at margin 0";
    margin(10);
    EXPECT_EQ(c.rule(), c.at10) << c.what << " at margin 10";
  }
}

TEST_F(WsCull, PackedXAndCullScaleAndAngles) {
  const uint32_t pc = 0x80010000u, insn = 0x0085102Bu;  // sltu v0, a0, a1
  gpu_ws_set_packed_x_sites(&pc, &insn, 1);
  margin(10);
  struct Case {
    int32_t x;
    uint32_t expect;
  };
  for (const Case& c : {Case{-10, 1}, Case{329, 1}, Case{-11, 0}, Case{330, 0}}) {
    uint32_t out = 9;
    ASSERT_TRUE(psx_ws_cull_packed_x_site(0xA0010000u, insn, uint32_t(c.x) << 16, 0x01400000u, &out));
    EXPECT_EQ(out, c.expect) << "x " << c.x;
  }
  EXPECT_FALSE(psx_ws_cull_packed_x_site(pc, insn + 1, 0, 0x01400000u, nullptr)) << "another word: no site";
  margin(0);
  uint32_t out = 9;
  ASSERT_TRUE(psx_ws_cull_packed_x_site(pc, insn, 0xFFF60000u, 0x01400000u, &out));
  EXPECT_EQ(out, 0u) << "vanilla unsigned compare";

  margin(53);  // on a 320-wide display M320 is M
  ASSERT_EQ(psx_ws_x_margin_320(), 53);
  EXPECT_EQ(psx_ws_cull_scale(160, 160), 213);
  EXPECT_EQ(psx_ws_cull_scale(160, 0), 160);
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604u);
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 0), 512u);
  EXPECT_EQ(psx_ws_widen_angle_q12(1023, 53), 1023u);
  EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0u);
  EXPECT_EQ(psx_ws_widen_angle_q12(1024, 53), 1023u);
  EXPECT_EQ(psx_ws_widen_angle_q12(2048, 53), 1023u);
  EXPECT_EQ(psx_ws_widen_angle_q12(1, 1), 1u) << "a tiny angle never drops to 0";
  EXPECT_EQ(psx_ws_angle_widen(512), 604u);
}

TEST_F(WsCull, ViewConeContainment) {
  // Forward along z (Q12), half-angle 45 degrees.
  EXPECT_TRUE(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 724, 0)) << "straight ahead";
  EXPECT_TRUE(psx_ws_aspect_cone_contains(700, 700, 0, 2896, 2896, 0, 900, 0)) << "straight ahead, diagonal";
  for (int32_t cos : {0, 1024, -5, 2000}) EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, cos, 0));
  EXPECT_FALSE(psx_ws_aspect_cone_contains(0, -1000, 0, 0, 4096, 0, 724, 0)) << "behind";
  EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, 724, 0)) << "no horizontal forward direction";
  EXPECT_FALSE(psx_ws_aspect_cone_contains(1200, 1000, 0, 0, 4096, 0, 724, 0));
  EXPECT_TRUE(psx_ws_aspect_cone_contains(1200, 1000, 0, 0, 4096, 0, 724, 53)) << "widened horizontally";
  EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 1200, 0, 4096, 0, 724, 53)) << "not vertically";
}

// The aspect cone at two site PCs: forward along z, 45-degree half-angle,
// margin 53 (full cone half-width 1331 at depth 1000), guard 20 (inner
// 1206), hysteresis 30 (1518).
class WsAspectCone : public WsCull {
 protected:
  static constexpr uint32_t kForward = 0x80180000u, kObject = 0x80181000u, kQueue = 0x80182000u;
  static constexpr uint32_t kSiteA = 0x80010000u, kSiteB = 0x80010100u;
  void SetUp() override {
    WsCull::SetUp();
    psx_host_write_half(kForward, 0);
    psx_host_write_half(kForward + 2, 4096);
    psx_host_write_half(kForward + 4, 0);
    psx_host_write_byte(kObject + 8, 3);  // object types 3
    psx_host_write_byte(kObject + 0x108, 3);
    psx_host_write_half(kQueue, 0);
    const uint32_t pcs[] = {kSiteA, kSiteB}, insns[] = {0x0085102Au, 0x0085102Au};
    const int32_t cos[] = {724, 724};
    const uint32_t counts[3] = {kQueue, 0, 0}, caps[3] = {10, 0, 0}, masks[3] = {1u << 3, 0, 0};
    gpu_ws_set_cull_guard_pixels(20);
    gpu_ws_set_aspect_cone(pcs, insns, cos, nullptr, nullptr, nullptr, nullptr, nullptr, 2, kForward, nullptr, 8, 30,
                           2, counts, caps, masks);
    margin(53);
  }
  void TearDown() override {
    gpu_ws_set_cull_guard_pixels(0);
    WsCull::TearDown();
  }
  static uint32_t test(uint32_t site, uint32_t object, int32_t x) {
    return psx_ws_aspect_cone_result(site, 1, object, x, 1000, 0);
  }
};

TEST_F(WsAspectCone, MarginBackToZeroGivesVanillaAndClearsTheStateOnce) {
  EXPECT_EQ(test(kSiteA, kObject, 1100), 0u);
  EXPECT_TRUE(ws_aspect_cone_state_used());
  margin(0);
  EXPECT_EQ(test(kSiteA, kObject, 1100), 1u);
  EXPECT_EQ(psx_ws_aspect_cone_result(kSiteA, 0, kObject, 1100, 1000, 0), 0u);
  EXPECT_FALSE(ws_aspect_cone_state_used());
  uint64_t dbg[GPU_WS_CONE_DEBUG_WORDS] = {};
  ASSERT_TRUE(gpu_ws_get_aspect_cone_site_debug(kSiteA, dbg));
  EXPECT_EQ(dbg[0], uint64_t(kSiteA & 0x1FFFFFFFu) | 0x80000000u);
  EXPECT_EQ(dbg[1], 3u) << "calls";
  EXPECT_EQ(dbg[2], 2u) << "4:3 identities";
  EXPECT_EQ(dbg[4], 1u) << "visible keeps";
  EXPECT_FALSE(gpu_ws_get_aspect_cone_site_debug(0x80010004u, dbg));
  EXPECT_EQ(psx_ws_aspect_cone_result(0x80010004u, 1, kObject, 0, 1000, 0), 1u) << "no site: vanilla";
}

TEST_F(WsAspectCone, HysteresisKeepsAVisibleObjectAndSlotsArePerSite) {
  EXPECT_EQ(test(kSiteA, kObject, 1100), 0u) << "inside the inner cone";
  EXPECT_EQ(test(kSiteA, kObject, 1400), 0u) << "outside the full cone, within hysteresis of a visible object";
  EXPECT_EQ(test(kSiteB, kObject, 1400), 1u) << "the same object at another site has its own slot";
  EXPECT_EQ(test(kSiteA, kObject, 1600), 1u) << "outside the hysteresis cone";
  EXPECT_EQ(test(kSiteA, kObject, 1400), 1u) << "no longer visible";
  EXPECT_EQ(psx_ws_aspect_cone_result(kSiteA, 0, kObject, 5000, 1000, 0), 0u) << "vanilla keeps always keep";
}

TEST_F(WsAspectCone, AFullQueueRejectsInTheGuardBand) {
  EXPECT_EQ(test(kSiteA, kObject, 1250), 0u) << "guard band, queue empty";
  psx_host_write_half(kQueue, 8);  // capacity 10 less reserve 2
  EXPECT_EQ(test(kSiteA, kObject + 0x100, 1250), 1u) << "guard band, queue full";
  EXPECT_EQ(test(kSiteA, 0, 1250), 1u) << "a null object";
  EXPECT_EQ(test(kSiteA, kObject + 0x100, 1100), 0u) << "inside the inner cone the queue is not asked";
  EXPECT_EQ(test(kSiteA, 0x1F000000u, 1250), 0u) << "an object outside RAM has no type and is kept";
  WsCullCounters c;
  ws_cull_get_counters(&c);
  EXPECT_EQ(c.aspect_cone[7], 2u) << "queue rejects";
  EXPECT_EQ(c.queue_highwater[0], 8u);
}

TEST_F(WsCull, MaskedRejectAndNclipSetters) {
  const uint32_t pcs[] = {0x80010000u}, insns[] = {0x14800002u}, masks[] = {4};
  gpu_ws_set_masked_reject_sites(pcs, insns, masks, 1);
  margin(10);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80010000u, 0x14800002u, 1, 1), 0);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80010000u, 0x14800003u, 1, 1), 1) << "the word was replaced";
  // Over the cap stops through the fatal halt; the table stays.
  std::vector<uint32_t> many(257, 0x80020000u);
  testing::internal::CaptureStderr();
  EXPECT_THROW(gpu_ws_set_masked_reject_sites(many.data(), many.data(), many.data(), 257), GpuHalted);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kelvantor: invalid masked reject site count 257"),
            std::string::npos);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80010000u, 0x14800002u, 1, 1), 0);

  // NCLIP sites: refused calls leave the tables; count 0 clears unread.
  const uint32_t zpc[] = {0x80030000u}, blez[] = {0x18400005u};  // blez v0
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(zpc, blez, 1), 1);
  const uint32_t bad_pc[] = {0x80030002u}, bgtz[] = {0x1C400005u};
  struct Refused {
    const uint32_t *pcs, *insns;
    int32_t n;
  };
  for (const Refused& r : {Refused{bad_pc, blez, 1}, Refused{zpc, bgtz, 1}, Refused{nullptr, nullptr, 1},
                           Refused{zpc, blez, 257}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(r.pcs, r.insns, r.n), 0);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "kelvantor: mod rejected"), 1);
  }
  const uint32_t sign_pcs[] = {0x80040000u}, bltz[] = {0x04400003u}, beq[] = {0x10400003u};
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(sign_pcs, beq, 1), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80040000u, 0x04400003u), 0) << "no such sign site";
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "kelvantor: mod rejected"), 2);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(sign_pcs, bltz, 1), 1);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80040000u, 0x04400003u), 1);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0), 1) << "count 0 clears";
  EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
  // Without precise NCLIP the decision stands.
  EXPECT_EQ(psx_ws_nclip_branch(0x80040000u, 0x04400003u, -5, 1), 1);
}

TEST_F(WsCull, BackdropValueStoreRemapAndRing) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  gpu_ws_set_auto_hooks(0, 1);
  gpu_ws_set_adaptive_backdrop_preload(1);
  margin(53);
  ASSERT_EQ(ws_disp_w(), 320);
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 320), 153);
  EXPECT_EQ(psx_ws_backdrop_value(20, 0, 320), 0) << "clamped";
  EXPECT_EQ(psx_ws_backdrop_value(20, 0, 0), 20) << "no weight";
  g_ws_bd_margin = -1;
  EXPECT_EQ(psx_ws_backdrop_value(20, 1, 5), 0x7FFF);
  g_ws_bd_margin = 4;
  EXPECT_EQ(psx_ws_backdrop_value(20, 0, 5), 16);
  gpu_ws_set_auto_hooks(0, 0);
  EXPECT_EQ(psx_ws_backdrop_value(20, 0, 5), 20) << "automatic backdrop hooking off";

  gpu_ws_configure(16, 9, 0, 0, 1);  // stretch 3:4
  EXPECT_EQ(psx_ws_backdrop_x(0), 40);
  EXPECT_EQ(psx_ws_backdrop_x(160), 160);
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_backdrop_x(0), 0);

  // The ring keeps the last 512 while the sequence counts on.
  const uint32_t seq0 = ws_backdrop_ring_seq();
  for (uint32_t i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(0x80000000u + i, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  std::vector<char> buf(1 << 20);
  const int32_t n = psx_ws_backdrop_ring_json(buf.data(), int32_t(buf.size()));
  const std::string json(buf.data(), size_t(n));
  EXPECT_EQ(json.rfind("\"seq\":" + std::to_string(seq0 + 600) + ",\"n\":512,\"ents\":[", 0), 0u);
  EXPECT_EQ(count_of(json, "{\"f\":"), 512);
  EXPECT_NE(json.find("\"pc\":\"80000058\""), std::string::npos) << "the oldest kept is the 89th";
  EXPECT_EQ(json.find("\"pc\":\"80000057\""), std::string::npos);
  EXPECT_EQ(json.back(), ']');
  // Fewer than 200 bytes after the header: header and bracket only; never past the size.
  char small[240];
  std::memset(small, '#', sizeof small);
  const int32_t m = psx_ws_backdrop_ring_json(small, 200);
  EXPECT_EQ(std::string(small, size_t(m)).find("{"), std::string::npos);
  EXPECT_EQ(small[m - 1], ']');
  EXPECT_EQ(small[200], '#');
  std::memset(small, '#', sizeof small);
  const int32_t tiny = psx_ws_backdrop_ring_json(small, 8);
  EXPECT_LT(tiny, 8);
  EXPECT_EQ(small[8], '#');
}

TEST_F(WsCull, ModuleCallbackSlotsReachTheRules) {
  const PSXOverlayCallbacks* t = overlay_loader_callbacks();
  gpu_ws_configure(16, 9, 0, 0, 2);
  margin(10);
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(t->ws_x_margin)(), 10);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(t->ws_depth_bound)(-5), -7);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(t->ws_xclip_bound)(3), 0x7FFFFFFF);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(t->ws_screen_x_bound)(-320), -330);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(t->ws_player_x_bound)(320), 340);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(t->ws_plane_nx)(-1000), -750);
  EXPECT_EQ(reinterpret_cast<uint32_t (*)(uint32_t, uint32_t)>(t->ws_cull_keep_result)(1, 0), 0u);
  EXPECT_EQ(reinterpret_cast<int (*)(uint32_t, uint32_t)>(t->ws_masked_reject)(1, 4), 0);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t, int32_t)>(t->ws_cull_scale)(160, 160), 170);
  EXPECT_EQ(reinterpret_cast<int (*)(uint32_t, uint32_t, int32_t, int)>(t->ws_nclip_branch)(0, 0, -1, 1), 1);
  EXPECT_EQ(reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t)>(
                t->ws_aspect_cone_result)(0x80010000u, 1, 0, 0, 0, 0),
            1u);
  EXPECT_EQ(reinterpret_cast<void*>(t->ws_angle_widen), reinterpret_cast<void*>(psx_ws_angle_widen));
  EXPECT_EQ(reinterpret_cast<void*>(t->ws_sprite_tag), reinterpret_cast<void*>(psx_ws_sprite_tag));
  EXPECT_EQ(reinterpret_cast<void*>(t->ws_backdrop_x), reinterpret_cast<void*>(psx_ws_backdrop_x));
  EXPECT_EQ(reinterpret_cast<void*>(t->ws_backdrop_value), reinterpret_cast<void*>(psx_ws_backdrop_value));
}

}  // namespace
