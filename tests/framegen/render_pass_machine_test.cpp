// Render passes on the whole machine: the pass_scene program runs on the
// open BIOS, and after every frame the test, as a plugin would from its frame
// hook, plans two phases and runs draw_scene at the next camera value inside
// a pass. The renderer side here is the software VRAM's: it backs the VRAM up
// when a pass opens, keeps the rectangle as the pass's picture and puts the
// VRAM back when it ends. With verification on, no pass mismatches, and the
// machine (the save states' digest: RAM, scratchpad, VRAM, SPU RAM, CPU and
// device sections) equals a pass-free run's at every frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/interp_dispatch.h"
#include "framegen/render_pass_transaction.h"
#include "gpu/gpu.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

constexpr uint64_t kFrames = 300;
// The mailbox's results[0]: vertical blanks the program waited for.
constexpr uint32_t kFrameWord = 0x80001000u + 12;

struct SoftwareSide {
  std::vector<uint16_t> backup;
  std::vector<std::vector<uint16_t>> pictures;
  int x = 0, y = 0, w = 0, h = 0;
  bool open = false;
};
SoftwareSide s_side;

RenderPassGlSide software_side() {
  RenderPassGlSide t{};
  t.struct_size = sizeof t;
  t.unavailable = [](int kind) { return kind == kRenderPassKindPass ? 0 : 1; };
  t.begin = [](int, int x, int y, int w, int h, int, int, int) {
    const uint16_t *vram = gpu_get_vram();
    s_side.backup.assign(vram, vram + 1024 * 512);
    s_side.x = x, s_side.y = y, s_side.w = w, s_side.h = h;
    s_side.open = true;
    return 1;
  };
  t.end = [](int, int, uint32_t, int commit) {
    uint16_t *vram = gpu_get_vram();
    if (commit) {
      std::vector<uint16_t> picture;
      for (int row = 0; row < s_side.h; ++row)
        picture.insert(picture.end(), vram + (s_side.y + row) * 1024 + s_side.x,
                       vram + (s_side.y + row) * 1024 + s_side.x + s_side.w);
      s_side.pictures.push_back(std::move(picture));
    }
    std::memcpy(vram, s_side.backup.data(), s_side.backup.size() * sizeof(uint16_t));
    s_side.open = false;
    return 1;
  };
  t.plan = [](uint32_t, uint32_t, uint32_t *phases, uint32_t capacity, uint32_t *wanted) {
    *wanted = 2;
    if (capacity < 2) return 0u;
    phases[0] = 21845;
    phases[1] = 43690;
    return 2u;
  };
  return t;
}

struct Scene {
  uint32_t start = 0, end = 0, camera = 0;
  MachineHarness *m = nullptr;
};

int draw_span(CPUState *cpu, void *user, uint32_t alpha) {
  const Scene *scene = static_cast<const Scene *>(user);
  cpu->gpr[4] = scene->m->ram_word(scene->camera) + (alpha > 32768 ? 2 : 1);
  cpu->gpr[29] -= 256;
  cpu->gpr[31] = scene->end;
  const int ok = psx_mod_run_guest_span(cpu, scene->start, scene->end);
  if (!ok) {
    uint32_t f[8];
    dirty_ram_span_last_failure(f);
    ADD_FAILURE() << std::hex << "span failed: kind " << f[0] << " at " << f[1] << " (ra " << f[4] << ") after "
                  << std::dec << f[6] << " instructions";
  }
  return ok;
}

struct RunRecord {
  std::vector<std::string> digests;  // after each frame
  std::vector<uint32_t> marks;       // the program's 30-frame state CRCs
  uint32_t status_seen[8] = {};      // availability after each frame
};

RunRecord run_scene(bool passes) {
  RunRecord out;
  MachineHarness m(kelvantor::test::test_disc_image("pass_scene"));
  m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
  const auto box = m.mailbox();
  EXPECT_TRUE(box) << "the program never finished its setup\n" << m.tty();
  if (!box || box->results.size() < 7) return out;
  Scene scene{box->results[1], box->results[2], box->results[3], &m};
  EXPECT_GT(scene.end, scene.start);
  EXPECT_LT(scene.end - scene.start, 4096u) << "draw_scene_end follows draw_scene";
  const RenderPassFrameRequest frame{20, 1, 0, 0, 0, 320, 240};
  for (uint64_t f = 0; f < kFrames; ++f) {
    // Until the program's loop has counted the next frame: the machine is
    // then in the game's own code, where a frame hook runs.
    const uint32_t next = m.ram_word(kFrameWord) + 1;
    const auto run = m.run_until([next](const MachineHarness &h) { return h.ram_word(kFrameWord) == next; },
                                 30 * 564480ull);
    EXPECT_FALSE(run.ended) << m.tty();
    EXPECT_EQ(m.ram_word(kFrameWord), next);
    if (run.ended) break;
    if (passes) {
      ++out.status_seen[psx_mod_render_pass_status() & 7];
      psx_mod_render_pass_frame(&m.cpu(), &frame, draw_span, &scene);
    }
    out.digests.push_back(psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE));
    if (f % 30 == 29) {
      const auto now = m.mailbox();
      out.marks.push_back(now && now->results.size() > 5 ? now->results[5] : 0);
    }
  }
  return out;
}

TEST(RenderPassMachine, PassesLeaveTheMachineAsAPassFreeRunAtEveryFrame) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  ASSERT_EQ(render_pass_verification_enabled(), 1);
  render_pass_reset_session();
  const RunRecord plain = run_scene(false);
  ASSERT_EQ(plain.digests.size(), kFrames);

  s_side = SoftwareSide{};
  const RenderPassGlSide side = software_side();
  ASSERT_EQ(render_pass_gl_register(&side), 1);
  render_pass_reset_session();
  const RunRecord with = run_scene(true);
  render_pass_gl_register(nullptr);
  RenderPassStats stats{};
  render_pass_get_stats(&stats);

  EXPECT_GT(stats.passes, 0u) << "last failure: " << stats.last_failure.reason << "; statuses 0:"
                              << with.status_seen[0] << " 4:" << with.status_seen[4] << " 5:" << with.status_seen[5]
                              << " 6:" << with.status_seen[6];
  EXPECT_EQ(stats.verify_mismatch, 0u);
  EXPECT_EQ(stats.aborted, 0u) << stats.last_failure.reason;
  EXPECT_EQ(stats.passes, 2 * kFrames) << "two phases after every frame";
  EXPECT_EQ(stats.passes, stats.spans);
  EXPECT_EQ(stats.verify_checks, stats.passes);
  EXPECT_EQ(s_side.pictures.size(), stats.passes);
  ASSERT_EQ(with.digests.size(), plain.digests.size());
  for (size_t f = 0; f < plain.digests.size(); ++f) {
    ASSERT_EQ(with.digests[f], plain.digests[f]) << "frame " << f + 1;
  }
  EXPECT_EQ(with.marks, plain.marks);
  // The passes drew: a picture holds the scene's yellow rectangle.
  bool yellow = false;
  for (const auto &picture : s_side.pictures)
    for (uint16_t px : picture) yellow = yellow || (px & 0x7FFF) == 0x03FF;
  EXPECT_TRUE(yellow);
}

}  // namespace
