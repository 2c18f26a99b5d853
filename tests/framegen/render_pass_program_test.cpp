// Render passes in the real program: the test plugin, preloaded into
// kelvantor, registers a frame hook from its constructor and takes the CPU
// state the session registered for the debug server. On the pass_scene disc
// with the OpenGL renderer in a hidden window (the tests' Xvfb, Mesa
// llvmpipe), it runs passes after every frame; the program's "f=... h=..."
// lines are those of a run without the plugin, no pass mismatches, and the
// machine digest it prints at frame 150 is the one it prints with passes off.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/guest_symbols.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

const fs::path kBuild = KELVANTOR_BINARY_DIR;
constexpr auto kLimit = std::chrono::seconds(100);

struct ProgramRun {
  int status = -1;
  std::string err;
};

class RenderPassProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    display_ = kelvantor::test::shared_xvfb_for_children(&error);
    ASSERT_FALSE(display_.empty()) << error;
    dir_ = fs::path(::testing::TempDir()) / ("kv_pass_program_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "cards");
    // The title file names the program's entry: the session counts the game
    // as started there (blending is held at 4:3 before that).
    const auto symbols = kelvantor::test::guest_elf_symbols((kBuild / "guest" / "pass_scene.elf").string());
    ASSERT_TRUE(symbols.count("_start"));
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X", symbols.at("_start"));
    std::ofstream(dir_ / "game.toml") << "[game]\nname = \"Pass scene\"\nexe = \"SCENE.EXE\"\n"
                                         "load_address = \"0x80010000\"\nentry_pc = \""
                                      << entry
                                      << "\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                         "[recompiler]\nseeds = \"seeds.txt\"\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The program on the pass_scene disc; `preload` the plugin, `passes` its
  // switch. The plugin ends its runs at frame 150; without it the program is
  // asked to quit (SIGTERM, as a player closing it) once it has printed its
  // third line, at frame 90, however long a loaded machine takes for that.
  ProgramRun run(bool preload, bool passes) {
    ChildOptions o;
    o.cwd = dir_;
    o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "KV_PASS_", "DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"};
    o.set_env = {{"DISPLAY", display_},
                 {"SDL_VIDEO_DRIVER", "x11"},
                 {"SDL_AUDIO_DRIVER", "dummy"},
                 {"PSX_NO_LAUNCHER", "1"},
                 {"PSX_INTERNAL_RESOLUTION", "480"},
                 {"PSX_RENDER_PASS_VERIFY", "1"},
                 {"PSX_FRAME_INTERPOLATION", "1"},
                 {"PSX_FRAME_INTERPOLATION_FPS", "120"},
                 {"PSX_HOST_REFRESH_HZ", "120"},
                 {"PSX_EXIT_AFTER_MS", "90000"}};
    if (preload) {
      o.set_env["LD_PRELOAD"] = KELVANTOR_PASS_PLUGIN;
      o.set_env["KV_PASS_PLUGIN_PASSES"] = passes ? "1" : "0";
      o.set_env["KV_PASS_PLUGIN_FRAMES"] = "150";
    }
    ChildProcess child(
        {kelvantor::test::own_program_in(dir_).string(), "--renderer", "opengl", "--hidden-window", "--bios",
         (kBuild / "bios/openbios.bin").string(), "--disc", kelvantor::test::test_disc_image("pass_scene"),
         "--memcard-dir", (dir_ / "cards").string(), "--game", (dir_ / "game.toml").string()},
        o);
    ProgramRun r;
    if (!preload && child.wait_for_line("tty: f=90 ", kLimit)) {
      r.status = child.stop(SIGTERM, kLimit);
      r.err = child.err();
      return r;
    }
    r.status = child.wait_exit(kLimit);
    r.err = child.err();
    return r;
  }
  std::string display_;
  fs::path dir_;
};

std::vector<std::string> marks(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex re("tty: (f=[0-9]+ h=[0-9a-f]{8})");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

std::string field(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST_F(RenderPassProgram, APreloadedPluginsPassesLeaveTheProgramAsItRunsWithout) {
  const ProgramRun plain = run(false, false);
  const std::vector<std::string> plain_marks = marks(plain.err);
  EXPECT_EQ(plain.status, 0) << plain.err;
  ASSERT_GE(plain_marks.size(), 3u) << plain.err;
  EXPECT_EQ(plain_marks[0].rfind("f=30 ", 0), 0u) << plain_marks[0];

  const ProgramRun off = run(true, false);
  ASSERT_EQ(off.status, 0) << off.err;
  ASSERT_NE(off.err.find("pass_plugin: loaded (passes off)"), std::string::npos)
      << "the plugin binds every name it calls at load: the program exports them\n"
      << off.err;
  const std::string off_digest = field(off.err, "pass_plugin: digest ([0-9a-f]{64})");
  ASSERT_FALSE(off_digest.empty()) << off.err;
  EXPECT_EQ(field(off.err, "pass_plugin: f=[0-9]+ status=[0-9]+ passes=([0-9]+)"), "0");

  const ProgramRun on = run(true, true);
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_NE(on.err.find("pass_plugin: interpolation on"), std::string::npos) << on.err;
  const std::string passes = field(on.err, "pass_plugin: f=[0-9]+ status=[0-9]+ passes=([0-9]+)");
  ASSERT_FALSE(passes.empty()) << on.err;
  EXPECT_GT(std::stoull(passes), 0u) << on.err;
  EXPECT_EQ(field(on.err, "pass_plugin: .* mismatch=([0-9]+)"), "0") << on.err;
  EXPECT_EQ(field(on.err, "pass_plugin: .* aborted=([0-9]+)"), "0") << on.err;
  EXPECT_EQ(field(on.err, "pass_plugin: .* checks=([0-9]+)"), passes) << "every pass verified";
  EXPECT_EQ(field(on.err, "pass_plugin: digest ([0-9a-f]{64})"), off_digest);

  // The program's lines: those of the run without the plugin, frame 30 to 150.
  const std::vector<std::string> on_marks = marks(on.err), off_marks = marks(off.err);
  ASSERT_EQ(on_marks.size(), 5u) << on.err;
  EXPECT_EQ(off_marks, on_marks);
  for (size_t i = 0; i < plain_marks.size() && i < on_marks.size(); ++i) EXPECT_EQ(on_marks[i], plain_marks[i]) << i;
}

}  // namespace

namespace {

// Names in the dynamic symbol table of an x86-64 ELF file (defined ones
// only); empty when the file is not one.
std::set<std::string> defined_dynamic_symbols(const fs::path& file) {
  std::set<std::string> out;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr)) return out;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > bytes.size())
    return out;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sym = section(i);
    if (sym.sh_type != SHT_DYNSYM || sym.sh_link >= eh.e_shnum) continue;
    const Elf64_Shdr str = section(sym.sh_link);
    if (sym.sh_offset + sym.sh_size > bytes.size() || str.sh_offset + str.sh_size > bytes.size()) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= sym.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym s;
      std::memcpy(&s, bytes.data() + sym.sh_offset + at, sizeof s);
      if (s.st_shndx == SHN_UNDEF || s.st_name >= str.sh_size) continue;
      out.insert(std::string(bytes.data() + str.sh_offset + s.st_name,
                             strnlen(bytes.data() + str.sh_offset + s.st_name, str.sh_size - s.st_name)));
    }
  }
  return out;
}

// Plugins call motion and projection capture and the OpenXR bridge by
// name: the program keeps them although nothing in it calls them.
TEST(RenderPassProgramSymbols, CaptureAndOpenXrEntriesAreExported) {
  const std::set<std::string> names = defined_dynamic_symbols(kBuild / "kelvantor");
  ASSERT_GT(names.size(), 100u) << "no dynamic symbols read from the program";
  const char* const wanted[] = {"psx_motion_set_create",
                                "psx_motion_set_destroy",
                                "psx_motion_begin",
                                "psx_motion_track",
                                "psx_motion_prepare",
                                "psx_motion_blend_at",
                                "psx_motion_blend_matrix",
                                "psx_motion_apply",
                                "psx_motion_identity",
                                "psx_motion_invalidate",
                                "psx_motion_read_matrix",
                                "psx_motion_write_matrix",
                                "psx_projection_create",
                                "psx_projection_destroy",
                                "psx_projection_capture_begin",
                                "psx_projection_capture_end",
                                "psx_projection_replay_begin",
                                "psx_projection_replay_end",
                                "psx_projection_command",
                                "psx_projection_invalidate",
                                "psx_projection_stats",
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
                                "psx_mod_render_stereo",
                                "psx_mod_render_local_pair",
                                "psx_mod_render_capture_rgba_pair"};
  for (const char* name : wanted) EXPECT_TRUE(names.count(name)) << name;
  EXPECT_FALSE(names.count("psx_not_an_entry"));
}

}  // namespace
