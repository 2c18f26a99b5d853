// Shared fixture of the module loader tests: a booted machine with 2 MiB of
// RAM, a fresh module cache folder, the stand-in modules built beside the
// tests, and the guest code those modules stand for written into RAM.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/icache.h"
#include "core/memory.h"
#include "modules/overlay_loader.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"

namespace modtest {

namespace fs = std::filesystem;

constexpr uint32_t kF1 = 0x800A0000u;  // addiu v0, a0, 0x1234 ; jr ra ; nop
constexpr uint32_t kF2 = 0x800A0100u;  // ori v1, zero, 7 ; jr ra ; nop
constexpr uint32_t kF1Code[3] = {0x24821234u, 0x03E00008u, 0u};
constexpr uint32_t kF2Code[3] = {0x34030007u, 0x03E00008u, 0u};
// Module name of the overlay region: the region base is the overlay floor.
constexpr const char *kName = "00098000_00000000.so";

inline std::string fixture_path(const std::string &variant) {
  return std::string(KV_MODULE_FIXTURES) + "/" + variant + ".so";
}

inline std::string read_file(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &p, const std::string &text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// Every file under a folder with its bytes: the loader must leave it as is.
inline std::map<std::string, std::string> tree(const std::string &root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().string()] = read_file(e.path().string());
  return out;
}

inline uint32_t ram_crc(uint32_t address, uint32_t len) {
  return crc32_compute(memory_get_ram_ptr() + (address & 0x1FFFFFu), len);
}

inline std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init(kelvantor::test::zero_bios_image().c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    dirty_ram_reset_for_boot();
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    overlay_loader_reset_for_tests();
    cpu = CPUState{};
    kelvantor::test::prepare_guest_cpu(cpu);
    // A loaded module stays mapped for the life of the process, and opening
    // the same path again hands back that copy with its counters: every run
    // of a test (a repeat included) gets a folder of its own.
    static unsigned runs = 0;
    // A parameterised test's name carries "/N": flattened, so the folder
    // removed at the end is the whole folder made here.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name)
      if (c == '/') c = '_';
    root = ::testing::TempDir() + "kv_modcache_" + std::to_string(getpid()) + "_" + std::to_string(++runs) + "_" + name;
    fs::remove_all(root);
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    write_code(kF1, kF1Code);
    write_code(kF2, kF2Code);
  }
  void TearDown() override {
    overlay_loader_reset_for_tests();
    fs::remove_all(root);
    memory_set_sr_ptr(nullptr);
  }

  static void write_code(uint32_t address, const uint32_t (&words)[3]) {
    for (int i = 0; i < 3; ++i) psx_host_write_word(address + 4u * uint32_t(i), words[i]);
  }

  std::string tag_dir(const char *tier = "gcc", uint32_t config_hash = 0) const {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg19_976cef21_gc%08x_f0", config_hash);
    return root + "/game/" + tier + "/linux-x64/" + tag;
  }

  // The manifest of the two stand-in functions as RAM holds them now.
  static std::string good_manifest() {
    return "# kelvantor overlay provenance hosted-v1\n"
           "F " + hex8(kF1) + " " + hex8(ram_crc(kF1, 12)) + "\nR " + hex8(kF1) + " C\n"
           "F " + hex8(kF2) + " " + hex8(ram_crc(kF2, 12)) + "\nR " + hex8(kF2) + " C\n";
  }

  // Copies a stand-in module into the cache with its manifest; answers the
  // module path.
  std::string place(const std::string &variant, const std::string &manifest, const std::string &dir = "",
                    const std::string &name = kName) const {
    const std::string d = dir.empty() ? tag_dir() : dir;
    fs::create_directories(d);
    const std::string path = d + "/" + name;
    fs::copy_file(fixture_path(variant), path, fs::copy_options::overwrite_existing);
    write_file(path.substr(0, path.size() - 3) + ".ranges", manifest);
    return path;
  }

  void init_loader(uint32_t config_hash = 0) { overlay_loader_init(root.c_str(), "game", config_hash); }

  // Runs the overlay_call guest program in dispatch mode from a clean result
  // area; its mailbox results, or nothing when it left none.
  std::vector<uint32_t> run_overlay_call() { return run_program("overlay_call", 1'000'000); }

  // Runs a guest program in dispatch mode from a clean result area.
  std::vector<uint32_t> run_program(const char *name, uint64_t budget) {
    std::memset(memory_get_ram_ptr() + 0x1000, 0, 256);
    std::string error;
    psx_icache_reset();
    kelvantor::test::prepare_guest_cpu(cpu);
    EXPECT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path(name), &error)) << error;
    const auto r = kelvantor::test::run_guest(cpu, budget, kelvantor::test::GuestRunMode::Dispatch);
    EXPECT_TRUE(r.parked) << r.error;
    auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes());
    return box ? box->results : std::vector<uint32_t>{};
  }

  uint64_t misses(int reason) const {
    uint64_t m[11], k[11];
    overlay_loader_miss_counts(m, k);
    return m[reason];
  }

  CPUState cpu{};
  std::string root;
};

}  // namespace modtest
