// Project trees for the setup-host tests: game.toml, the stand-in generator
// copied into kelvantor/, optionally the generated sources, a tiny product
// project, a recording product and discs (ISO 9660 images made by
// tools/disc/mkdisc.py) whose boot serial and boot program are chosen.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/child_process.h"

namespace kelvantor::apptest {

inline constexpr const char *kTitleSerial = "SLES_903.17";
inline constexpr const char *kDispatchRel = "generated/SLES_903.17_dispatch.c";
// The boot program of the fixture's discs: its entry and the function the
// entry calls.
inline constexpr uint32_t kExeEntry = 0x80010000u;
inline constexpr uint32_t kExeCallee = 0x80010010u;

struct ProgramRun {
  int status = -1;  // exit status, -1 when it did not start or ended by a signal
  std::string out;  // standard output and standard error
};

// Runs argv (searched on PATH; nothing goes through a shell) with its
// standard output in `log`; `out` holds that output, then standard error.
inline ProgramRun run_program(const std::vector<std::string> &args, const fs::path &log) {
  kelvantor::test::ChildOptions options;
  options.stdout_path = log;
  kelvantor::test::ChildProcess child(args, options);
  ProgramRun r;
  if (!child.started()) return r;
  const int status = child.wait_exit(std::chrono::minutes(5));
  r.status = status >= 0 && status < 128 ? status : -1;
  r.out = slurp(log) + child.err();
  return r;
}

// A PS-X EXE at kExeEntry: the entry calls kExeCallee (jal) and returns; the
// callee sets v0 and returns.
inline std::string tiny_exe() {
  const uint32_t code[] = {0x0C000000u | ((kExeCallee >> 2) & 0x03FFFFFFu), 0, 0x03E00008u, 0,
                           0x24020007u, 0x03E00008u, 0, 0};
  std::string exe(0x800, '\0');
  exe.replace(0, 8, "PS-X EXE");
  auto put = [&exe](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) exe[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0x10, kExeEntry);          // initial PC
  put(0x18, kExeEntry);          // text address
  put(0x1C, sizeof code);        // text size
  for (uint32_t w : code) exe.append(reinterpret_cast<const char *>(&w), 4);  // little-endian host
  return exe;
}

class SetupTree : public TempTree {
 protected:
  // The project root (a folder of the temporary tree).
  fs::path proj() const { return root() / "top/proj"; }

  // game.toml, the stand-in generator and, when `sources`, the generated game
  // and BIOS sources.
  void make_project(bool sources, const std::string &game_lines = "") {
    write("top/proj/game.toml", "[game]\ntitle = \"Halcyra\"\n" + game_lines);
    fs::copy(fs::path(KELVANTOR_SOURCE_DIR) / "tools/codegen/kelvantor", proj() / "kelvantor",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The translators the generator imports, as a project's kelvantor/ folder carries them.
    for (const char *name : {"mips_translate.py", "bios_module_build.py"})
      fs::copy_file(fs::path(KELVANTOR_SOURCE_DIR) / "tools/codegen" / name, proj() / "kelvantor" / name,
                    fs::copy_options::overwrite_existing);
    if (sources) add_sources();
  }

  void add_sources() {
    write(std::string("top/proj/") + kDispatchRel, "const char *kelvantor_generated_serial(void) { return \"x\"; }\n");
    write("top/proj/kelvantor/generated/SCPH5552_full.c", "int SCPH5552_bios_body(void) { return 0; }\n");
    write("top/proj/kelvantor/generated/SCPH5552_dispatch.c", "int SCPH5552_psx_bios_backend(void) { return 0; }\n");
  }

  // An executable script at rel that writes its working folder and its
  // arguments, one a line, to `record` beside itself.
  fs::path recording_program(const std::string &rel, const std::string &record = "record.txt") {
    const fs::path p = write(rel,
                             "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done; } > "
                             "\"$(dirname \"$0\")/" + record + "\"\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  // A disc built by mkdisc.py whose SYSTEM.CNF boots `serial`, holding `exe`
  // (default: tiny_exe()) under that name; `mode` is mkdisc's data mode. The
  // cue sheet, or the single image for "cooked".
  fs::path disc(const std::string &name, const std::string &serial, const std::string &mode = "mode2",
                const std::string &exe = "") {
    const fs::path program = write("discs/" + name + ".exe", exe.empty() ? tiny_exe() : exe);
    std::vector<std::string> args = {"python3", std::string(KELVANTOR_SOURCE_DIR) + "/tools/disc/mkdisc.py",
                                     "--out", (root() / "discs").string(), "--name", name, "--mode", mode,
                                     "--boot", serial, "--file", serial + "=" + program.string()};
    if (mode == "cooked") args.push_back("--no-cue");
    const ProgramRun r = run_program(args, root() / "discs" / (name + ".log"));
    EXPECT_EQ(r.status, 0) << r.out;
    return root() / "discs" / (name + (mode == "cooked" ? ".iso" : ".cue"));
  }

  // The product project the stand-in's rebuild builds: target psx-runtime,
  // program "halcyra", compiled from the generated game source (translated
  // code, which includes the runtime's module header from the source tree).
  void product_project(bool with_product = true) {
    write("top/proj/CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.20)\nproject(tiny_product C)\n"
          "add_executable(psx-runtime main.c " + std::string(kDispatchRel) + ")\n"
          "target_include_directories(psx-runtime PRIVATE \"" + std::string(KELVANTOR_SOURCE_DIR) + "\")\n" +
              (with_product ? "set_target_properties(psx-runtime PROPERTIES OUTPUT_NAME halcyra)\n"
                            : "set_target_properties(psx-runtime PROPERTIES OUTPUT_NAME other_name)\n"));
    write("top/proj/main.c",
          "extern const char *kelvantor_generated_serial(void);\n"
          "int main(void) { return kelvantor_generated_serial()[0] ? 0 : 1; }\n");
  }
};

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace kelvantor::apptest
