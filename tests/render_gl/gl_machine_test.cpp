// Whole machines drawing through OpenGL: the scene disc in process, and the
// real program with --headless-opengl against its --headless software run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_counter.h"
#include "devices/timers_vblank.h"
#include "gl_fixture.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "render_gl/gl_renderer.h"
#include "render_gl_test_util.h"
#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "support/temp_path.h"
#include "support/trace_text.h"

#include <SDL3/SDL_video.h>
#include <stb/stb_image.h>

#include <cmath>
#include <filesystem>

namespace kelvantor::test::gl_machine_test {
namespace {

constexpr uint64_t kFrames = 60;

std::vector<uint16_t> run_scene(bool opengl) {
  MachineHarness m(test_disc_image("machine_scene"));
  if (opengl) {
    gr_use_table(&GL_BACKEND, 1);
    gr_init(gpu_get_vram());
    EXPECT_TRUE(gl_renderer_init_context(gl_test_window().window()));
  }
  const auto boot = m.run_until([](const MachineHarness& h) { return h.mailbox().has_value(); }, 200 * 564480ull);
  const auto drawn = m.run_frames(kFrames);
  const auto settled = m.run_cycles(200'000);
  EXPECT_FALSE(boot.ended || drawn.ended || settled.ended) << m.tty();
  if (opengl) {
    gl_renderer_sync_cpu();
    gl_renderer_shutdown();
    gr_use_table(nullptr, 0);
  }
  return std::vector<uint16_t>(m.vram(), m.vram() + 1024 * 512);
}

class GlMachine : public GlTest {};

TEST_F(GlMachine, SceneDiscSixtyFramesGiveTheSoftwareVram) {
  ASSERT_FALSE(test_disc_image("machine_scene").empty());
  const std::vector<uint16_t> sw = run_scene(false);
  const std::vector<uint16_t> gl = run_scene(true);
  // The scene's Gouraud triangle follows the shaded tolerance; everything
  // else (the clear, the rectangle, the untouched VRAM) must be equal.
  const std::vector<uint16_t> blank(sw.size(), 0);
  EXPECT_TRUE(vram_compare(Tol::Shaded, blank, gl, sw));
  int differ_outside = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const bool in_triangle_box = x >= 40 && x < 280 && y >= 20 && y < 220;
      if (!in_triangle_box && sw[size_t(y * 1024 + x)] != gl[size_t(y * 1024 + x)]) ++differ_outside;
    }
  EXPECT_EQ(differ_outside, 0);
  // The scene is really there (not two blank images): clear, triangle.
  EXPECT_NE(sw[5 * 1024 + 5], 0);
  EXPECT_NE(sw[90 * 1024 + 160], sw[5 * 1024 + 5]);
}

struct ProgramRun {
  int status = -1;  // exit code, or -1 when killed or not started
  std::string out;
};

// Runs the real program with `args` and extra environment, at most 120 s:
// its own copy in a folder of the run's own, also its working folder, where
// the files it writes beside itself and in the working folder stay until the
// folder is removed. With `stop_when`, the program is asked to quit (as a
// player closing it would) once its output so far satisfies it.
ProgramRun run_program(const std::vector<std::string>& args, const std::vector<std::string>& env_extra,
                       const std::function<bool(const std::string&)>& stop_when = {}) {
  ProgramRun r;
  std::string dir_text = temp_path("kv_gl_machine_XXXXXX");
  if (!mkdtemp(dir_text.data())) return r;
  const std::filesystem::path dir = dir_text;
  const std::string out_path = (dir / "out.txt").string();
  kelvantor::test::SpawnPlan plan;
  plan.program = own_program_in(dir);
  plan.argv = {plan.program.string()};
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  plan.cwd = dir;
  plan.env = kelvantor::test::test_environment();
  for (const std::string& e : env_extra) {
    const size_t eq = e.find('=');
    if (eq != std::string::npos) plan.env[e.substr(0, eq)] = e.substr(eq + 1);
  }
  plan.out.path = out_path;
  plan.err.fd = 1;
  const pid_t pid = kelvantor::test::spawn_child(plan);
  if (pid <= 0) return r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  bool asked_to_quit = false;
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (stop_when && !asked_to_quit && stop_when(kelvantor::test::slurp(out_path))) {
      kill(pid, SIGTERM);
      asked_to_quit = true;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = kelvantor::test::slurp(out_path);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

std::string crc_of(const std::string& out) {
  std::smatch m;
  static const std::regex re("gl vram crc ([0-9a-f]{8})");
  return std::regex_search(out, m, re) ? m[1].str() : std::string();
}

TEST_F(GlMachine, RealProgramPrintsTheSoftwareCrcWithHiddenOpenGl) {
  const std::string disc = test_disc_image("gl_vram_crc");
  ASSERT_FALSE(disc.empty());
  const std::string bios = std::string(KELVANTOR_BINARY_DIR) + "/bios/openbios.bin";
  const std::vector<std::string> env = {"PSX_EXIT_AFTER_MS=60000"};
  const ProgramRun sw = run_program({"--headless", "--bios", bios, "--disc", disc}, env);
  const std::string sw_crc = crc_of(sw.out);
  ASSERT_FALSE(sw_crc.empty()) << sw.out;
  EXPECT_EQ(sw.status, 0) << sw.out;

  const ProgramRun gl = run_program({"--headless-opengl", "--bios", bios, "--disc", disc}, env);
  EXPECT_EQ(gl.status, 0) << gl.out;
  EXPECT_NE(gl.out.find("kelvantor: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)"),
            std::string::npos)
      << gl.out;
  EXPECT_NE(gl.out.find("kelvantor: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                        "copy/upload)"),
            std::string::npos);
  EXPECT_EQ(crc_of(gl.out), sw_crc) << gl.out;

  const ProgramRun old = run_program({"--headless-opengl", "--bios", bios, "--disc", disc},
                                     {"PSX_EXIT_AFTER_MS=60000", "MESA_GL_VERSION_OVERRIDE=3.0"});
  EXPECT_EQ(old.status, 1) << old.out;
  EXPECT_NE(old.out.find("kelvantor: hidden OpenGL validation unavailable; refusing fallback"), std::string::npos)
      << old.out;
  EXPECT_EQ(crc_of(old.out), "");
}

// Through the windowed host frame: the scene disc on a hidden 640x480
// OpenGL window; a frame hook at frame 60 keeps the VRAM that frame shows
// and asks for a screenshot, which must be the inset-rule picture of it.
struct HookShot {
  uint64_t at_frame = 0;
  bool taken = false;
  std::vector<uint16_t> vram;
  GpuDisplayInfo display{};
};
HookShot s_hook_shot;

void shot_hook() {
  if (s_hook_shot.taken || s_frame_count < s_hook_shot.at_frame) return;
  s_hook_shot.taken = true;
  gl_renderer_sync_cpu();
  s_hook_shot.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  gpu_get_display_info(&s_hook_shot.display);
  EXPECT_EQ(present_shot_request("gl_machine_test/frame60.png"), 1);
}

TEST_F(GlMachine, WindowedHostFrameScreenshotMatchesTheInsetPicture) {
  MachineHarness m(test_disc_image("machine_scene"));
  std::string refusal;
  ASSERT_TRUE(open_gl_host(&refusal)) << refusal;
  int ww = 0, wh = 0;
  SDL_GetWindowSizeInPixels(host_window(), &ww, &wh);
  ASSERT_EQ(ww, 640);
  ASSERT_EQ(wh, 480);
  ASSERT_EQ(gl_renderer_pipeline_ready(), 1);
  present_shot_set_headless(false);
  s_hook_shot = HookShot{};
  s_hook_shot.at_frame = s_frame_count + 60;
  mod_frame_hooks_clear_for_tests();
  mod_register_frame_hook(shot_hook);
  const uint32_t seq = present_shot_seq();
  gpu_set_vblank_callback(unpaced_frame);
  const auto run = m.run_frames(70);
  gpu_set_vblank_callback(nullptr);
  mod_frame_hooks_clear_for_tests();
  close_gl_host();
  EXPECT_FALSE(run.ended) << m.tty();
  ASSERT_TRUE(s_hook_shot.taken);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);

  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "screenshots" / "gl_machine_test";
  int w = 0, h = 0, comp = 0;
  unsigned char* rgb = stbi_load((dir / "frame60.png").string().c_str(), &w, &h, &comp, 3);
  std::filesystem::remove_all(dir, ec);
  ASSERT_NE(rgb, nullptr);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  const GpuDisplayInfo& d = s_hook_shot.display;
  ASSERT_EQ(d.width, 320);
  ASSERT_EQ(d.height, 240);
  const double u0 = (d.display_x + 0.5) / 1024.0, u1 = (d.display_x + d.width - 0.5) / 1024.0;
  const double va = (d.display_y + 0.5) / 512.0, vb = (d.display_y + d.height - 0.5) / 512.0;
  int bad = 0, checked = 0;
  for (int y = 0; y < 480; ++y) {
    const double tv = (va + (y + 0.5) / 480.0 * (vb - va)) * 512.0;
    if (std::fabs(tv - std::round(tv)) < 1e-3) continue;
    for (int x = 0; x < 640; ++x) {
      const double tu = (u0 + (x + 0.5) / 640.0 * (u1 - u0)) * 1024.0;
      if (std::fabs(tu - std::round(tu)) < 1e-3) continue;
      const int col = int(std::floor(tu)), row = int(std::floor(tv));
      const uint16_t p = s_hook_shot.vram[size_t(row) * 1024 + size_t(col)];
      const uint8_t* got = rgb + (size_t(y) * 640 + x) * 3;
      ++checked;
      // The Gouraud triangle keeps 8-bit colour on the internal surface
      // (VRAM holds it truncated to 5 bits): within one widened 5-bit step
      // there (at most 9), exact everywhere else; the colours are shown
      // widened as the software presenter shows them (31 -> 255).
      const bool shaded = col >= 40 && col < 280 && row >= 20 && row < 220;
      const int tol = shaded ? 9 : 0;
      const int want[3] = {color_widen5(p & 31), color_widen5((p >> 5) & 31), color_widen5((p >> 10) & 31)};
      bool wrong = false;
      for (int c = 0; c < 3; ++c) wrong |= got[c] < want[c] || got[c] > want[c] + tol;
      bad += wrong;
    }
  }
  stbi_image_free(rgb);
  EXPECT_GT(checked, 640 * 470);
  EXPECT_EQ(bad, 0);
}

TEST_F(GlMachine, WindowedOpenGlRunPresentsAndFallsBackToSoftwareOnAnOldContext) {
  const std::string disc = test_disc_image("gl_present_scene");
  ASSERT_FALSE(disc.empty());
  const std::string bios = std::string(KELVANTOR_BINARY_DIR) + "/bios/openbios.bin";
  const std::vector<std::string> args = {"--renderer", "opengl", "--hidden-window", "--bios", bios, "--disc", disc};
  const std::vector<std::string> env = {"PSX_EXIT_AFTER_MS=60000", "SDL_AUDIO_DRIVER=dummy"};
  const ProgramRun gl = run_program(args, env);
  EXPECT_EQ(gl.status, 0) << gl.out;
  for (const char* line : {"kelvantor: renderer = opengl (opengl)", "kelvantor: renderer backend requested: opengl",
                           "kelvantor: OpenGL context created (", "kelvantor: GL GPU pipeline ready (internal scale 1x",
                           "tty: present scene: done"})
    EXPECT_NE(gl.out.find(line), std::string::npos) << line << "\n" << gl.out;

  std::vector<std::string> old_env = env;
  old_env.push_back("MESA_GL_VERSION_OVERRIDE=3.0");
  const ProgramRun old = run_program(args, old_env);
  EXPECT_EQ(old.status, 0) << old.out;
  for (const char* line : {"kelvantor: GL context creation failed (",
                           "kelvantor: OpenGL renderer unavailable on this window; presenting through software",
                           "tty: present scene: done"})
    EXPECT_NE(old.out.find(line), std::string::npos) << line << "\n" << old.out;
  EXPECT_EQ(old.out.find("GL GPU pipeline ready"), std::string::npos);
}

// Frame generation in the real program on the fg_yaw disc: forced, flips
// get in-between pictures, and the frame report's counters show them: every
// sequence ends with its kept real picture, after its picture, flushed early
// or with a picture that could not be drawn (one sequence may be under way
// when the counters are read). With generation off no counters are
// reported and the generated rate is 0. The run is driven by frames, not
// by the host's clock: the render thread's clock moves one refresh per
// guest frame it finishes (so a picture's phase does not depend on how long
// a loaded machine takes to present), the report comes every 30 frames, and
// the program runs until it has reported four times (and, forced, generated
// a picture). The real frame's cost is measured meanwhile (its window opens
// whenever generation is on).
TEST_F(GlMachine, RealProgramReportsGeneratedFramesOnTheYawDisc) {
  const std::string disc = test_disc_image("fg_yaw");
  ASSERT_FALSE(disc.empty());
  const std::string bios = std::string(KELVANTOR_BINARY_DIR) + "/bios/openbios.bin";
  const std::vector<std::string> args = {"--renderer", "opengl", "--hidden-window", "--bios", bios, "--disc", disc};
  static const std::regex rates("gen_fps=([0-9.]+) real_fps=([0-9.]+)");
  static const std::regex counters(
      "kelvantor: frame generation \\{\"enabled\":1,\"active\":1,\"forced\":1,\"generated\":([0-9]+),"
      "\"real\":([0-9]+),\"flips\":([0-9]+),\"dups\":[0-9]+,\"flushed\":([0-9]+),");
  static const std::regex some_generated("\"generated\":[1-9]");
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "forced generation" : "generation off");
    auto enough = [on](const std::string& out) {
      const auto reports = std::distance(std::sregex_iterator(out.begin(), out.end(), rates), std::sregex_iterator());
      return reports >= 4 && (!on || std::regex_search(out, some_generated));
    };
    // The exit timer only ends a run that never gets there (two of them
    // stay inside the test's time limit).
    const ProgramRun run = run_program(args,
                                       {"PSX_EXIT_AFTER_MS=45000", "SDL_AUDIO_DRIVER=dummy", "PSX_RENDER_THREAD=1",
                                        std::string("PSX_FRAME_GEN=") + (on ? "1" : "0"), "PSX_FRAME_GEN_FORCE=1",
                                        "PSX_HOST_REFRESH_HZ=60", "PSX_FRAME_REPORT_FRAMES=30", "PSX_RT_FRAME_CLOCK=1"},
                                       enough);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("PSX_EXIT_AFTER_MS reached"), std::string::npos) << "quit once it had reported: " << run.out;
    EXPECT_NE(run.out.find("kelvantor: render thread on"), std::string::npos) << run.out;
    int reports = 0;
    double gen_rate = 0;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), rates); it != std::sregex_iterator(); ++it) {
      ++reports;
      gen_rate += std::stod((*it)[1].str());
    }
    EXPECT_GE(reports, 4) << run.out;
    std::smatch last;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), counters); it != std::sregex_iterator(); ++it)
      last = *it;
    if (on) {
      ASSERT_FALSE(last.empty()) << run.out;
      const long long generated = std::stoll(last[1].str()), real = std::stoll(last[2].str());
      const long long flips = std::stoll(last[3].str()), flushed = std::stoll(last[4].str());
      EXPECT_GT(generated, 0) << run.out;
      EXPECT_LE(real, flips) << run.out;
      EXPECT_LE(generated, real + 1) << run.out;
      EXPECT_LE(generated + flushed, real + 1) << run.out;
      // On the frames' clock no sequence runs out of time: every flip
      // since the first picture got its picture and its real one.
      EXPECT_EQ(flushed, 0) << run.out;
      // The real frames' cost was measured: on the frames' clock their CPU
      // time is 0, their GPU time read back from the timer queries is not.
      static const std::regex real_gpu("\"real_gpu_ms\":([0-9.]+)");
      std::smatch m;
      const std::string tail = run.out.substr(run.out.rfind("kelvantor: frame generation {"));
      ASSERT_TRUE(std::regex_search(tail, m, real_gpu)) << run.out;
      EXPECT_GT(std::stod(m[1].str()), 0.0) << tail;
      EXPECT_NE(run.out.find("kelvantor: frame report every 30 frames"), std::string::npos) << run.out;
    } else {
      EXPECT_TRUE(last.empty()) << run.out;
      EXPECT_EQ(run.out.find("kelvantor: frame generation {"), std::string::npos) << run.out;
      EXPECT_EQ(gen_rate, 0.0) << run.out;
    }
  }
}

}  // namespace
}  // namespace kelvantor::test::gl_machine_test
