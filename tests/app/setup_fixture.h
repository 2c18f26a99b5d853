// Project trees for the setup-host tests: game.toml, the stand-in generator
// copied into kelvantor/, optionally the generated sources, a tiny product
// project, a recording product and discs whose boot serial is chosen.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace kelvantor::apptest {

inline constexpr const char *kTitleSerial = "SLES_903.17";
inline constexpr const char *kDispatchRel = "generated/SLES_903.17_dispatch.c";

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

  // A raw disc image (and its cue sheet) whose SYSTEM.CNF boots `serial`.
  fs::path disc(const std::string &name, const std::string &serial) {
    std::string image(4096, '\0');
    const std::string cnf = "BOOT = cdrom:\\" + serial + ";1\r\nTCB = 4\r\n";
    image.replace(2048, cnf.size(), cnf);
    write("discs/" + name + ".bin", image);
    return write("discs/" + name + ".cue",
                 "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  }

  // The product project the stand-in's rebuild builds: target psx-runtime,
  // program "halcyra", compiled from the generated game source.
  void product_project(bool with_product = true) {
    write("top/proj/CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.20)\nproject(tiny_product C)\n"
          "add_executable(psx-runtime main.c " + std::string(kDispatchRel) + ")\n" +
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
