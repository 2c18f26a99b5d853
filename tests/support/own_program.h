// The built program placed in a test's own folder, for runs that must leave
// nothing beside the build's program. The program keeps its sidecar files
// (input.ini, keybinds.ini, bios.cfg, settings.toml, the memory cards, mods/,
// screenshots/) beside its executable, found through argv[0] or
// /proc/self/exe; a symbolic link would lead the second back to the build
// folder, so the program is hard-linked, or copied where a link cannot be
// made. What it only reads beside itself comes along: its bundled BIOS (a
// copy, so that a test that replaces it never writes the build's) and the
// assets folder (a link).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kelvantor::test {

// "<dir>/<name>", a hard link to (else a copy of) the file `source`.
inline std::filesystem::path own_copy_in(const std::filesystem::path &dir, const std::filesystem::path &source,
                                         const std::string &name) {
  namespace fs = std::filesystem;
  const fs::path target = dir / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::remove(target, ec);
  fs::create_hard_link(source, target, ec);
  if (ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  return target;
}

// bios/openbios.bin and assets/ of the build folder `build` in `dir`, each
// unless the test put its own there already.
inline void own_program_companions_in(const std::filesystem::path &dir, const std::filesystem::path &build) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(dir / "bios/openbios.bin", ec) && !fs::is_symlink(dir / "bios", ec)) {
    fs::create_directories(dir / "bios", ec);
    fs::copy_file(build / "bios/openbios.bin", dir / "bios/openbios.bin", ec);
  }
  if (!fs::exists(dir / "assets", ec)) fs::create_directory_symlink(build / "assets", dir / "assets", ec);
}

// "<dir>/<name>": the program of the build folder `build`, with its
// companions.
inline std::filesystem::path own_program_from(const std::filesystem::path &build, const std::filesystem::path &dir,
                                              const std::string &name = "kelvantor") {
  const std::filesystem::path program = own_copy_in(dir, build / "kelvantor", name);
  own_program_companions_in(dir, build);
  return program;
}

#ifdef KELVANTOR_BINARY_DIR
// "<dir>/<name>": this build's program, with its companions.
inline std::filesystem::path own_program_in(const std::filesystem::path &dir, const std::string &name = "kelvantor") {
  return own_program_from(KELVANTOR_BINARY_DIR, dir, name);
}
#endif

// "<dir>/<this test program's name>": the running test program, for a child
// that runs the runtime in-process and must keep its files in `dir`.
inline std::filesystem::path own_test_program_in(const std::filesystem::path &dir) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return own_copy_in(dir, self, self.filename().string());
}

}  // namespace kelvantor::test
