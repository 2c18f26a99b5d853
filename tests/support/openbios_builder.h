// The BIOS module builder beside a made-up executable folder, as an
// installation carries it: the builder and translator scripts, the headers
// they compile against, the marker and the open BIOS's profile (every kernel
// function runs to the next symbol; the ROM's own code lies below the
// kernel copy).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "kelvantor_openbios.h"

namespace kelvantor::test {

inline void install_openbios_builder(const std::filesystem::path &exe_dir) {
  namespace fs = std::filesystem;
  const fs::path tc = exe_dir / "overlay_toolchain";
  fs::create_directories(tc / "python" / "bin");
  fs::create_directories(tc / "include" / "core");
  fs::create_directories(tc / "include" / "modules");
  fs::create_directories(tc / "bios_profiles");
  fs::create_symlink("/usr/bin/python3", tc / "python" / "bin" / "python3");
  for (const char *script : {"bios_module_build.py", "mips_translate.py"})
    fs::copy_file(fs::path(KELVANTOR_SOURCE_DIR) / "tools" / "codegen" / script, tc / script);
  for (const char *header : {"core/cpu_state.h", "modules/overlay_abi.h", "modules/overlay_codegen_hash.h"})
    fs::copy_file(fs::path(KELVANTOR_SOURCE_DIR) / header, tc / "include" / header);
  std::ofstream(tc / "kelvantor-bios") << "";
  // Every kernel function runs to the next symbol; the ROM's own code
  // lies below the kernel copy.
  std::set<uint32_t> starts;
  nlohmann::json rom = nlohmann::json::array();
  std::ifstream syms_file(KELVANTOR_BINARY_DIR "/openbios/openbios.syms.json");
  const nlohmann::json syms = nlohmann::json::parse(syms_file);
  for (const auto &[name, value] : syms.items()) {
    const uint32_t a = value.get<uint32_t>();
    if (a >= KV_OPENBIOS_KBLESS_RAM_LO && a < KV_OPENBIOS_KBLESS_RAM_HI) starts.insert(a);
    if (a >= 0xBFC00000u && a < 0xBFC00000u + KV_OPENBIOS_KBLESS_ROM_OFF) rom.push_back(a);
  }
  nlohmann::json bodies = nlohmann::json::array();
  for (auto it = starts.begin(); it != starts.end(); ++it) {
    const auto next = std::next(it);
    bodies.push_back({*it, *it, next == starts.end() ? KV_OPENBIOS_KBLESS_RAM_HI : *next});
  }
  std::ofstream(tc / "bios_profiles" / "openbios.json")
      << nlohmann::json{{"kbless_ram_lo", KV_OPENBIOS_KBLESS_RAM_LO},
                        {"kbless_ram_hi", KV_OPENBIOS_KBLESS_RAM_HI},
                        {"kbless_rom_off", KV_OPENBIOS_KBLESS_ROM_OFF},
                        {"deliver_event_ret", KV_OPENBIOS_DELIVER_EVENT_RET},
                        {"kernel_bodies", bodies},
                        {"rom_functions", rom},
                        {"vector_stubs",
                         {{0x80, syms.at("kv_stub_exception")}, {0xA0, syms.at("kv_stub_a0")},
                          {0xB0, syms.at("kv_stub_b0")}, {0xC0, syms.at("kv_stub_c0")}}},
                        {"tty_function", KV_OPENBIOS_TTY_OUT}}
             .dump();
}

}  // namespace kelvantor::test
