// The mod store's manifest reader: reading a manifest of about 100 KB (200
// options, 50 constraints, 500 patches; target at most 10 ms), and overlay
// verification, whose payload hashing should run at no less than 90 % of
// psx_sha256_compute's own rate on the same bytes; installing a deflated
// archive of 500 entries and 64 MiB expanded (target >= 100 MB/s of expanded
// bytes), scanning a store of 200 packages without overlays (target <=
// 300 ms), the effective selection set of 50 packages of 10 features with
// requirement chains (target <= 10 ms), and saving and loading a selection
// file of 500 feature entries (target <= 20 ms each); the runtime's start-up
// over the 200-package store, disc digest excluded (target <= 50 ms), and
// the guest function replacement probe: an empty table (target <= 2 ns) and
// a lookup in a full table of 64 (target <= 40 ns); resolution: the launch
// path on an empty mods folder (set_root, scan, load_state, resolve; target
// <= 1 ms), 30 packages with 2,000 writes and 50 overlays of 64 KiB (target
// <= 100 ms), and the consolidation of 5,000 writes (target <= 200 ms);
// the session's plan: a second commit on a cached 700 MB derived disc
// (sparse; target < 50 ms), activation with 1,000 function-entry hooks
// (target < 10 ms), mod_runtime_on_dispatch off the entry point (target
// <= 2 ns) and the function override hook over 128 entries (target
// <= 200 ns); the virtual disc: mod_runtime_patch_disc_sector with no plan
// (target >= 20 M sectors/s) and with 10,000 indexed writes (target <= 2 us
// a sector), and psx_mod_read_disc_file of a 4 MB file inside a read
// session (target >= 200 MB/s from page cache); the launcher's provider
// table listing 200 features (target < 20 ms) and psx_mod_option_value
// (target <= 1 us); psx_mod_function_entry over those 1,000 hooks (target
// <= 100 ns) and psx_mod_read_word outside a host-output scope (target at
// most 5 ns above psx_read_word); the netplay room commit over 12 packages of
// 20 features (target <= 100 ms) and the portable fingerprint (target <= 5 ms).
// Usage: kelvantor_bench_mods [overlay MB, default 64]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/toml_read.h"
#include "core/hash.h"
#include "core/mod_arena.h"
#include "mods/mod_texture_banks.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "mods/func_override.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_activation.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"
#include "mods/mod_plan_build.h"
#include "mods/mod_store_files.h"
#include "bench/bench_disc.h"
#include "mods/mod_install.h"
#include "mods/mod_features.h"
#include "mods/mod_netplay.h"
#include "launcher/launcher_mod_provider.h"
#include "tests/mods/zip_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using KelvantorV4::ModPackage;
using KelvantorV4::ModPackageManager;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string head(const std::string &id) {
  return "format_version = 4\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
         "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + std::string(64, 'b') + "\"\n"
         "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
}

std::string large_manifest() {
  std::string t = head("kv.bench");
  for (int i = 0; i < 200; ++i)
    t += "[[option]]\nfeature = \"main\"\nid = \"option-" + std::to_string(i) + "\"\nlabel = \"Option " +
         std::to_string(i) + "\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n";
  for (int i = 0; i < 50; ++i)
    t += "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
         "options = [\"option-" + std::to_string(2 * i) + "\", \"option-" + std::to_string(2 * i + 1) + "\"]\n";
  for (int i = 0; i < 500; ++i) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", 0x80010000u + 4u * unsigned(i));
    t += "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::string(address) +
         "\nexpected = \"00112233\"\nreplace_from = { option = \"option-" + std::to_string(i % 200) +
         "\", encoding = \"u8\", offset = " + std::to_string(i % 4) + " }\nwhen_option = \"option-" +
         std::to_string((i + 1) % 200) + "\"\nwhen_value = \"0\"\n";
  }
  return t;
}


int32_t bench_override(CPUState *) { return 1; }
void bench_entry_hook(CPUState *, uint32_t) {}

// The launcher's provider table over 20 packages of 10 features: listing
// the 200 features as the launcher does (a count, then every index, each a
// walk from the first package; target < 20 ms), and a plugin's option read
// through psx_mod_option_value (target <= 1 us).
int bench_provider(const fs::path &dir) {
  const fs::path mods = dir / "mods";
  for (int p = 0; p < 20; ++p) {
    char id[32];
    std::snprintf(id, sizeof id, "kv.list%02d", p);
    std::string t = "format_version = 11\nid = \"" + std::string(id) + "\"\nversion = \"1.0.0\"\nname = \"List\"\n"
                    "[[target]]\ngame_id = \"*\"\n";
    for (int f = 0; f < 10; ++f)
      t += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"Feature " + std::to_string(f) + "\"\n"
           "[[option]]\nfeature = \"f" + std::to_string(f) + "\"\nid = \"level\"\nlabel = \"Level\"\n"
           "type = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n";
    fs::create_directories(mods / "installed" / id / "1.0.0");
    std::ofstream(mods / "installed" / id / "1.0.0" / "manifest.toml", std::ios::binary) << t;
  }
  std::string error;
  if (!KelvantorV4::mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, "", error)) {
    std::fprintf(stderr, "provider bench start-up: %s\n", error.c_str());
    return 1;
  }
  const TarvicLauncherCModProvider *t = KelvantorV4::mod_runtime_launcher_provider();
  std::vector<double> times;
  for (int run = 0; run < 15; ++run) {
    TarvicLauncherCModFeature f;
    const auto t0 = Clock::now();
    const int n = t->feature_count(t->context);
    int got = 0;
    for (int i = 0; i < n; ++i) got += t->feature_get(t->context, i, &f);
    times.push_back(ms_since(t0));
    if (n != 200 || got != 200) {
      std::fprintf(stderr, "provider listed %d of %d features\n", got, n);
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("provider listing of 200 features (count + 200 gets): median %.2f ms (target < 20 ms)\n",
              times[times.size() / 2]);

  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  if (!s.manager.set_feature_enabled("kv.list19", "f9", true, &error)) {
    std::fprintf(stderr, "provider bench enable: %s\n", error.c_str());
    return 1;
  }
  s.plan = s.manager.resolve("SLUS-00001", "", "", false);
  char value[16];
  const int calls = 200000;
  int found = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) found += psx_mod_option_value("kv.list19", "f9", "level", value, sizeof value);
  const double ns = ms_since(t0) * 1e6 / calls;
  if (found != calls || std::strcmp(value, "3") != 0) {
    std::fprintf(stderr, "option value read %d of %d\n", found, calls);
    return 1;
  }
  std::printf("psx_mod_option_value from the committed plan: %.0f ns a call (target <= 1000 ns)\n", ns);
  s.plan = KelvantorV4::ModResolution();
  s.manager.set_root({});
  s.initialized = false;
  return 0;
}

// The session's plan: commit on a cached derived disc, activation, the
// dispatch probe and the override hook.
int bench_session_plan(const fs::path &dir) {
  const fs::path mods = dir / "mods";
  const fs::path pkg = mods / "installed" / "kv.derived" / "1.0.0";
  fs::create_directories(pkg / "patches");
  std::ofstream(pkg / "patches" / "disc.vcdiff", std::ios::binary) << "bench delta";
  const uint64_t disc_size = 700ull * 1000 * 1000;
  std::ofstream(pkg / "manifest.toml", std::ios::binary)
      << "format_version = 5\nid = \"kv.derived\"\nversion = \"1.0.0\"\nname = \"Derived\"\n[[target]]\n"
         "game_id = \"*\"\n[[derived_disc]]\npatch = \"patches/disc.vcdiff\"\npatch_sha256 = \""
      << KelvantorV4::mod_store::fingerprint_text(std::string("bench delta")) << "\"\noutput_size = " << disc_size
      << "\noutput_sha256 = \"" << std::string(64, 'e') << "\"\n";
  const fs::path disc = dir / "disc.bin";
  std::ofstream(disc, std::ios::binary) << std::string(1 << 20, '\x11');
  ::setenv("KELVANTOR_XDELTA3", (dir / "no-decoder").c_str(), 1);
  std::string error;
  if (!KelvantorV4::mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, disc, error) ||
      !KelvantorV4::mod_runtime_store().set_enabled("kv.derived", true, &error)) {
    std::fprintf(stderr, "session plan: %s\n", error.c_str());
    return 1;
  }
  // The first commit fails for want of a decoder and names the plan; the
  // cache file it would have built is made sparse in its place.
  KelvantorV4::mod_runtime_commit(disc.string(), error, true);
  const std::string fp = KelvantorV4::mod_runtime_state().last_resolution.fingerprint;
  fs::create_directories(mods / "cache");
  {
    std::ofstream(mods / "cache" / (fp + ".bin"), std::ios::binary);
    fs::resize_file(mods / "cache" / (fp + ".bin"), disc_size);
  }
  if (!KelvantorV4::mod_runtime_commit(disc.string(), error, true)) {
    std::fprintf(stderr, "session plan commit: %s\n", error.c_str());
    return 1;
  }
  std::vector<double> times;
  for (int run = 0; run < 9; ++run) {
    const auto t0 = Clock::now();
    const bool ok = KelvantorV4::mod_runtime_commit(disc.string(), error, true);
    times.push_back(ms_since(t0));
    if (!ok) return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("second commit on a cached 700 MB derived disc: median %.2f ms (target < 50 ms)\n",
              times[times.size() / 2]);

  // Activation with 1,000 hooks of one plan plugin.
  for (uint32_t i = 0; i < 1000; ++i)
    KelvantorV4::mod_register_function_entry_plugin("kv.bench-hooks", 0x80100000u + 4 * ((i * 397) % 1000),
                                                    bench_entry_hook);
  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  s.plan.plugins.push_back({"kv.bench-hooks", "kv.derived", "legacy"});
  times.clear();
  for (int run = 0; run < 9; ++run) {
    const auto t0 = Clock::now();
    mod_runtime_activate_plugins();
    times.push_back(ms_since(t0));
  }
  std::sort(times.begin(), times.end());
  std::printf("activation with %d function-entry hooks: median %.3f ms (target < 10 ms)\n",
              g_psx_mod_function_entry_hooks, times[times.size() / 2]);

  // Function-entry dispatch over those hooks: a binary search, then the
  // plugin call in its own context.
  {
    CPUState entry_cpu{};
    entry_cpu.gpr[31] = 0x80001000u;
    const int entries = 10000000;
    int skipped = 0;
    const auto e0 = Clock::now();
    for (int i = 0; i < entries; ++i)
      skipped += psx_mod_function_entry(&entry_cpu, 0x80100000u + 4 * uint32_t((i * 7) % 1000));
    std::printf("psx_mod_function_entry over %d hooks: %.1f ns (target <= 100 ns)\n",
                g_psx_mod_function_entry_hooks, ms_since(e0) * 1e6 / entries);
    if (skipped) return 1;
  }

  // The dispatch probe off the entry point, with the writes still pending.
  s.main_writes_applied = false;
  const int calls = 100000000;
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) mod_runtime_on_dispatch(0x80020000u + uint32_t(i & 0xFFC));
  std::printf("mod_runtime_on_dispatch off the entry point: %.2f ns (target <= 2 ns)\n",
              ms_since(t0) * 1e6 / calls);

  // The override hook finding the last of 128 entries.
  KelvantorV4::func_override_clear_for_tests();
  for (uint32_t i = 0; i < 128; ++i) func_override_add(nullptr, 0x80200000u + 4 * i, bench_override, 0);
  func_override_install();
  CPUState cpu{};
  const int hooks = 10000000;
  int handled = 0;
  t0 = Clock::now();
  for (int i = 0; i < hooks; ++i) handled += g_psx_func_override_hook(&cpu, 0x00200000u + 4 * 127);
  std::printf("override hook over 128 entries: %.1f ns (target <= 200 ns)\n", ms_since(t0) * 1e6 / hooks);
  KelvantorV4::func_override_clear_for_tests();
  return handled == hooks ? 0 : 1;
}

// Guest reads for plugins against the bus load they wrap, outside any
// host-output scope.
int bench_guest_reads(const fs::path &dir) {
  const fs::path bios = dir / "blank-bios.bin";
  std::ofstream(bios, std::ios::binary) << std::string(524288, '\0');
  memory_init(bios.c_str());
  for (uint32_t a = 0; a < 0x10000u; a += 4) psx_host_write_word(0x80100000u + a, a * 2654435761u);
  const int reads = 50000000;
  uint32_t sum = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < reads; ++i) sum += psx_read_word(0x80100000u + (uint32_t(i) * 4 & 0xFFFCu));
  const double plain = ms_since(t0) * 1e6 / reads;
  t0 = Clock::now();
  for (int i = 0; i < reads; ++i) sum -= psx_mod_read_word(0x80100000u + (uint32_t(i) * 4 & 0xFFFCu));
  const double mod = ms_since(t0) * 1e6 / reads;
  std::printf("psx_read_word %.2f ns, psx_mod_read_word %.2f ns: %.2f ns above (target <= 5 ns)\n", plain, mod,
              mod - plain);
  return sum == 0 ? 0 : 1;
}

}  // namespace

// The virtual disc's per-sector patching and file reads for mods.
int bench_virtual_disc(const fs::path &dir) {
  using KelvantorV4::ModResolution;
  fs::create_directories(dir);
  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  s.initialized = true;
  s.disc_patches_enabled = true;
  s.plan = ModResolution();
  s.plan.ok = true;
  KelvantorV4::build_disc_index();
  std::vector<uint8_t> sector(2352, 0);
  sector[15] = 2;
  sector[18] = sector[22] = 0x08;  // Form 1: the raw pass continues into the user data
  constexpr uint32_t kPlain = 20'000'000;
  auto t0 = Clock::now();
  for (uint32_t i = 0; i < kPlain; ++i) mod_runtime_patch_disc_sector(i & 0xFFFF, 1, sector.data(), 2352);
  const double plain_ms = ms_since(t0);
  std::printf("mod_runtime_patch_disc_sector, no plan: %.1f M sectors/s (target >= 20 M)\n",
              kPlain / plain_ms / 1000.0);

  // 10,000 writes of 4 bytes, four to a sector over 2,500 sectors, read as
  // an instant load reads them: runs of 256 raw sectors.
  for (uint32_t i = 0; i < 10000; ++i) {
    ModResolution::Write w;
    w.target = KelvantorV4::ModPatchTarget::disc_user;
    w.address = uint64_t(i / 4) * 2048 + (i % 4) * 500;
    w.replace = {1, 2, 3, 4};
    s.plan.writes.push_back(std::move(w));
  }
  KelvantorV4::build_disc_index();
  constexpr uint32_t kIndexed = 2'000'000;
  t0 = Clock::now();
  for (uint32_t i = 0; i < kIndexed; ++i) mod_runtime_patch_disc_sector(i % 2500, 1, sector.data(), 2352);
  const double indexed_us = ms_since(t0) * 1000.0 / kIndexed;
  const bool applied = sector[24 + 500] == 1;
  std::printf("mod_runtime_patch_disc_sector, 10,000 indexed writes: %.3f us a sector (target <= 2 us)\n",
              indexed_us);

  // A 4 MB file of a disc image inside one read session.
  s.plan = ModResolution();
  KelvantorV4::build_disc_index();
  const fs::path bin = dir / "vdisc.bin";
  if (!write_disc(bin, 2100, 2048)) {
    std::fprintf(stderr, "virtual disc: cannot write %s\n", bin.c_str());
    return 1;
  }
  std::ofstream(dir / "vdisc.cue") << "FILE \"vdisc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  s.measured_disc_path = (dir / "vdisc.cue").string();
  s.effective_disc_path.clear();
  s.disc_plan_rejected = false;
  std::vector<uint8_t> file(4u << 20);
  double best = 1e30;
  bool read_ok = true;
  {
    KelvantorV4::ModDiscReadSession session;
    for (int run = 0; run < 10 && read_ok; ++run) {
      uint64_t size = 0;
      t0 = Clock::now();
      read_ok = psx_mod_read_disc_file("BIG.BIN", file.data(), file.size(), &size) == 1 && size == file.size();
      best = std::min(best, ms_since(t0));
    }
  }
  s.measured_disc_path.clear();
  s.initialized = s.disc_patches_enabled = false;
  if (!read_ok || !applied) {
    std::fprintf(stderr, "virtual disc: %s\n", read_ok ? "writes not applied" : "BIG.BIN not read");
    return 1;
  }
  std::printf("psx_mod_read_disc_file, 4 MB in a read session: %.0f MB/s (target >= 200 MB/s)\n",
              4.0 / (best / 1000.0) * 1.048576);
  return 0;
}

// The bank check of every shaded textured triangle with 16 packet arenas:
// half the packets lie in the last arena, half in none (every arena tried).
int bench_texture_packet_bank() {
  psx_mod_memory_reset_session();
  mod_texture_banks_reset_session();
  uint32_t arenas[16];
  for (uint32_t &a : arenas) {
    a = psx_mod_alloc_texture_packet_memory(4096, 16);
    if (!a) {
      std::fprintf(stderr, "packet arena refused\n");
      return 1;
    }
  }
  const uint32_t words[9] = {0x34808080u, 0, 0, 0x34808080u, 0, 0, 0x12808080u, 0, 0};
  const uint32_t sources[2] = {arenas[15] & 0x1FFFFFFFu, 0x00100000u};
  constexpr int kCalls = 20'000'000;
  uint64_t sum = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    const uint32_t source = sources[i & 1] + uint32_t(i & 0x3F0);
    sum += mod_texture_packet_bank(source, words, 9);
    asm volatile("" : "+r"(sum));
  }
  const double ns = ms_since(t0) * 1e6 / kCalls;
  if (sum != uint64_t(kCalls / 2) * 0x1234u) {
    std::fprintf(stderr, "packet bank selected %llu\n", static_cast<unsigned long long>(sum));
    return 1;
  }
  std::printf("mod_texture_packet_bank with 16 arenas: %.2f ns per packet (target <= 20 ns)\n", ns);
  mod_texture_banks_reset_session();
  psx_mod_memory_reset_session();
  return 0;
}

namespace {

PsxLobbyMatchCaps g_bench_room{};
const PsxLobbyMatchCaps *bench_room() { return &g_bench_room; }

// The netplay room commit: 12 packages of 20 features (each a RAM write and
// an option) steered from all off to a host's offer of every other feature
// with option values (target <= 100 ms, within 8 passes; no disc, so no disc
// hashing), and the portable fingerprint of the resolved plan (target <= 5 ms).
int bench_netplay_commit(const fs::path &dir) {
  using namespace KelvantorV4;
  for (int p = 0; p < 12; ++p) {
    const std::string id = "kv.net" + std::to_string(p);
    std::string t = "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"Net\"\n"
                    "[[target]]\ngame_id = \"*\"\n";
    for (int f = 0; f < 20; ++f) {
      const std::string feature = "f" + std::to_string(f);
      char address[16];
      std::snprintf(address, sizeof address, "0x%08X", 0x80020000u + 4u * unsigned(p * 20 + f));
      t += "[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\n[[option]]\nfeature = \"" + feature +
           "\"\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 0\n"
           "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"main_exe\"\naddress = " + address +
           "\nexpected = \"00\"\nreplace = \"01\"\n";
    }
    fs::create_directories(dir / "mods/installed" / id / "1.0.0");
    std::ofstream(dir / "mods/installed" / id / "1.0.0/manifest.toml", std::ios::binary) << t;
  }
  std::string error;
  if (!mod_runtime_initialize(dir / "mods", "SLUS-00001", 0x80010000u, "", error)) {
    std::fprintf(stderr, "netplay bench start-up: %s\n", error.c_str());
    return 1;
  }
  RuntimeMods &s = mod_runtime_state();
  const ModPackageManager guest = s.manager;
  g_bench_room = PsxLobbyMatchCaps{};
  g_bench_room.valid = 1;
  g_bench_room.mod_count = 12;
  for (int p = 0; p < 12; ++p) {
    PsxLobbyModPkg &pkg = g_bench_room.mods[p];
    std::snprintf(pkg.id, sizeof pkg.id, "kv.net%d", p);
    std::snprintf(pkg.ver, sizeof pkg.ver, "1.0.0");
    std::string feats;
    for (int f = 0; f < 20; f += 2) {
      const std::string feature = "f" + std::to_string(f), level = std::to_string(f % 10);
      feats += (feats.empty() ? "" : ",") + feature + "=level~" + level;
      if (!s.manager.set_feature_enabled(pkg.id, feature, true, &error) ||
          !s.manager.set_feature_option(pkg.id, feature, "level", level, &error)) {
        std::fprintf(stderr, "netplay bench host: %s\n", error.c_str());
        return 1;
      }
    }
    std::snprintf(pkg.feats, sizeof pkg.feats, "%s", feats.c_str());
  }
  s.measured_disc_path.clear();
  s.measured_disc_digest.clear();
  std::vector<double> fp_times;
  std::string host_fp;
  for (int run = 0; run < 10; ++run) {
    const auto t0 = Clock::now();
    host_fp = mod_runtime_plan_fingerprint_portable("", nullptr);
    fp_times.push_back(ms_since(t0));
  }
  std::snprintf(g_bench_room.mod_plan_fp, sizeof g_bench_room.mod_plan_fp, "%s", host_fp.c_str());
  const ModLobbyMatchCapsQuery saved = mod_lobby_match_caps_query();
  mod_set_lobby_match_caps_query(bench_room);
  std::vector<double> times;
  bool ok = true;
  // The commits' own lines are not the bench's figures.
  std::fflush(stdout);
  const int saved_out = ::dup(1);
  const int null_out = ::open("/dev/null", O_WRONLY);
  ::dup2(null_out, 1);
  for (int run = 0; run < 7 && ok; ++run) {
    s.manager = guest;
    const auto t0 = Clock::now();
    ok = mod_runtime_commit_for_netplay("", error);
    times.push_back(ms_since(t0));
    ok = ok && s.plan.writes.size() == 120;
    mod_runtime_end_netplay();
  }
  std::fflush(stdout);
  ::dup2(saved_out, 1);
  ::close(saved_out);
  ::close(null_out);
  mod_set_lobby_match_caps_query(saved);
  s.manager.set_root({});
  s.initialized = false;
  if (!ok) {
    std::fprintf(stderr, "netplay room commit refused: %s\n", error.c_str());
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::sort(fp_times.begin(), fp_times.end());
  std::printf("netplay room commit: 12 packages of 20 features: median %.1f ms (target <= 100 ms); portable "
              "fingerprint: median %.2f ms (target <= 5 ms)\n",
              times[times.size() / 2], fp_times[fp_times.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const size_t megabytes = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 64;
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_mods_" + std::to_string(::getpid()));
  fs::create_directories(dir / "big");
  fs::create_directories(dir / "overlay/data");
  int status = 0;

  const std::string text = large_manifest();
  std::ofstream(dir / "big/manifest.toml", std::ios::binary) << text;
  std::vector<double> times;
  for (int run = 0; run < 15; ++run) {
    ModPackage pkg;
    std::string error;
    const auto t0 = Clock::now();
    const bool ok = ModPackageManager::read_manifest(dir / "big/manifest.toml", pkg, &error);
    times.push_back(ms_since(t0));
    if (!ok || pkg.patches.size() != 500) {
      std::fprintf(stderr, "manifest refused: %s\n", error.c_str());
      status = 1;
      break;
    }
  }
  std::sort(times.begin(), times.end());
  {
    const auto t0 = Clock::now();
    for (int run = 0; run < 15; ++run) (void)KelvantorV4::config_read::parse_file(dir / "big/manifest.toml");
    std::printf("  of which the TOML parse: %.2f ms per read\n", ms_since(t0) / 15);
  }
  std::printf("manifest read: %zu bytes, 200 options, 50 constraints, 500 patches: median %.2f ms, best %.2f ms "
              "(target <= 10 ms)\n",
              text.size(), times[times.size() / 2], times.front());

  // Overlay verification against the digest routine alone on the same bytes.
  std::string payload(megabytes << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char((i * 2654435761u) >> 13);
  std::ofstream(dir / "overlay/data/payload.bin", std::ios::binary) << payload;
  const std::string sha = KelvantorV4::mod_store::fingerprint_text(payload);
  std::ofstream(dir / "overlay/manifest.toml", std::ios::binary)
      << head("kv.overlay") << "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\n"
      << "file = \"data/payload.bin\"\nsha256 = \"" << sha << "\"\n";
  double best_read = 1e30, best_hash = 1e30;
  for (int run = 0; run < 3 && status == 0; ++run) {
    ModPackage pkg;
    std::string error;
    auto t0 = Clock::now();
    if (!ModPackageManager::read_manifest(dir / "overlay/manifest.toml", pkg, &error)) {
      std::fprintf(stderr, "overlay manifest refused: %s\n", error.c_str());
      status = 1;
    }
    best_read = std::min(best_read, ms_since(t0));
    uint8_t digest[32];
    t0 = Clock::now();
    psx_sha256_compute(payload.data(), payload.size(), digest);
    best_hash = std::min(best_hash, ms_since(t0));
  }
  const double mb = double(payload.size()) / (1 << 20);
  std::printf("overlay verification: %zu MB in %.1f ms (%.0f MB/s); psx_sha256_compute alone %.1f ms (%.0f MB/s); "
              "%.0f %% of the digest rate (target >= 90 %%)\n",
              megabytes, best_read, mb / (best_read / 1000), best_hash, mb / (best_hash / 1000),
              100.0 * best_hash / best_read);

  // Installation: 500 deflated entries of mixed text-like and random bytes.
  {
    std::vector<kelvantor::modtest::ZipWriteEntry> entries;
    entries.push_back({"manifest.toml", head("kv.install"), true});
    uint64_t expanded = 0;
    uint32_t x = 12345;
    while (entries.size() < 500) {
      std::string data((64u << 20) / 499, '\0');
      for (size_t i = 0; i < data.size(); ++i) {
        if (i % 64 == 0) x = x * 1103515245u + 12345u;
        data[i] = (i & 4096) ? char(x >> ((i % 4) * 8)) : "kelvantor "[i % 10];
      }
      expanded += data.size();
      entries.push_back({"data/" + std::to_string(entries.size()) + ".bin", std::move(data), true});
    }
    std::ofstream(dir / "install.zip", std::ios::binary) << kelvantor::modtest::write_zip(entries, {}, 1);
    double best = 1e30;
    for (int run = 0; run < 3 && status == 0; ++run) {
      fs::remove_all(dir / "store");
      ModPackageManager m(dir / "store");
      std::string error;
      const auto t0 = Clock::now();
      if (!m.install_archive(dir / "install.zip", nullptr, nullptr, &error)) {
        std::fprintf(stderr, "archive refused: %s\n", error.c_str());
        status = 1;
      }
      best = std::min(best, ms_since(t0));
    }
    std::printf("archive installation: 500 entries, %.1f MB expanded in %.1f ms (%.0f MB/s; target >= 100 MB/s)\n",
                double(expanded) / 1e6, best, double(expanded) / 1e6 / (best / 1000));
  }

  // Scanning 200 packages.
  {
    fs::remove_all(dir / "store");
    for (int i = 0; i < 200; ++i) {
      const std::string id = "kv.scan-" + std::to_string(i);
      fs::create_directories(dir / "store/installed" / id / "1.0.0");
      std::string text = head(id);
      for (int o = 0; o < 10; ++o)
        text += "[[option]]\nfeature = \"main\"\nid = \"o" + std::to_string(o) +
                "\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = false\n";
      std::ofstream(dir / "store/installed" / id / "1.0.0/manifest.toml", std::ios::binary) << text;
    }
    double best = 1e30;
    for (int run = 0; run < 5 && status == 0; ++run) {
      ModPackageManager m(dir / "store");
      std::string error;
      const auto t0 = Clock::now();
      if (!m.scan(&error) || m.packages.size() != 200 || !m.scan_warnings.empty()) {
        std::fprintf(stderr, "scan failed: %s\n", error.c_str());
        status = 1;
      }
      best = std::min(best, ms_since(t0));
    }
    std::printf("store scan: 200 packages in %.1f ms (target <= 300 ms)\n", best);

    // The runtime's start-up over the same store, without a disc digest.
    best = 1e30;
    for (int run = 0; run < 5 && status == 0; ++run) {
      std::string error;
      const auto t0 = Clock::now();
      if (!KelvantorV4::mod_runtime_initialize(dir / "store", "SLUS-00001", 0x80010000u, {}, error) ||
          KelvantorV4::mod_runtime_store().packages.size() != 200) {
        std::fprintf(stderr, "start-up failed: %s\n", error.c_str());
        status = 1;
      }
      best = std::min(best, ms_since(t0));
    }
    KelvantorV4::mod_runtime_store().set_root({});
    if (status == 0) std::printf("runtime start-up: 200 packages in %.1f ms (target <= 50 ms)\n", best);
  }

  // The replacement probe the dispatcher makes on every interpreted
  // dispatch: with the table empty, and a lookup in a full table of 64.
  if (status == 0) {
    CPUState cpu{};
    cpu.gpr[31] = 0x80010000u;
    constexpr int kCalls = 20'000'000;
    volatile uint32_t address = 0x80012340u;
    int handled = 0;
    psx_mod_clear_function_replacements();
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) handled += psx_mod_try_function_replacement(&cpu, address);
    const double empty_ns = ms_since(t0) * 1e6 / kCalls;
    for (uint32_t i = 0; i < 64; ++i)
      psx_mod_set_function_replacement(0x80020000u + 4 * i, [](CPUState *, uint32_t) { return 1; });
    address = 0x80020000u + 4 * 63;  // the last entry: a full scan
    constexpr int kLookups = 5'000'000;
    t0 = Clock::now();
    for (int i = 0; i < kLookups; ++i) handled += psx_mod_try_function_replacement(&cpu, address);
    const double full_ns = ms_since(t0) * 1e6 / kLookups;
    psx_mod_clear_function_replacements();
    if (handled != kLookups) {
      std::fprintf(stderr, "replacement probe: %d handled, expected %d\n", handled, kLookups);
      status = 1;
    } else {
      std::printf("replacement probe, empty table: %.2f ns (target <= 2 ns)\n", empty_ns);
      std::printf("replacement lookup, 64 entries, last one: %.2f ns (target <= 40 ns)\n", full_ns);
    }
  }

  // Selections: 50 packages of 10 features. Inside each package f<k>
  // requires f<k+1>; across packages kv.sel<i>'s f0 requires kv.sel<i-1>'s
  // f0, so with only the last package switched on every pass of the
  // effective selection set reaches one package further back (50 passes).
  if (status == 0) {
    fs::remove_all(dir / "selections");
    auto sel_id = [](int i) { return "kv.sel" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
    for (int i = 0; i < 50; ++i) {
      std::string text = "format_version = 11\nid = \"" + sel_id(i) + "\"\nversion = \"1.0.0\"\nname = \"S\"\n"
                         "[[target]]\ngame_id = \"*\"\n";
      for (int f = 0; f < 10; ++f) text += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"F\"\n";
      for (int f = 0; f < 10; ++f)
        text += "[[option]]\nfeature = \"f" + std::to_string(f) + "\"\nid = \"level\"\nlabel = \"L\"\n"
                "type = \"integer\"\nmin = 0\nmax = 9\ndefault = 0\n";
      for (int f = 0; f + 1 < 10; ++f)
        text += "[[constraint]]\nfeature = \"f" + std::to_string(f) + "\"\nkind = \"requires_feature\"\n"
                "requires_feature = \"f" + std::to_string(f + 1) + "\"\n";
      if (i > 0)
        text += "[[requirement]]\nfeature = \"f0\"\npackage = \"" + sel_id(i - 1) +
                "\"\nversion = \"^1.0.0\"\nrequires_feature = \"f0\"\n";
      fs::create_directories(dir / "selections/installed" / sel_id(i) / "1.0.0");
      std::ofstream(dir / "selections/installed" / sel_id(i) / "1.0.0/manifest.toml", std::ios::binary) << text;
    }
    ModPackageManager m(dir / "selections");
    std::string error;
    if (!m.scan(&error) || m.packages.size() != 50 || !m.set_feature_enabled(sel_id(49), "f0", true, &error)) {
      std::fprintf(stderr, "selection store failed: %s\n", error.c_str());
      status = 1;
    }
    std::vector<double> runs;
    for (int run = 0; run < 9 && status == 0; ++run) {
      std::vector<KelvantorV4::ModResolution::ImplicitFeature> implicit;
      const auto t0 = Clock::now();
      const auto effective = m.effective_selections(&implicit, nullptr, nullptr);
      runs.push_back(ms_since(t0));
      if (implicit.size() != 49 || effective.size() != 50) {
        std::fprintf(stderr, "effective selections: %zu implicit features, expected 49\n", implicit.size());
        status = 1;
      }
    }
    if (status == 0) {
      std::sort(runs.begin(), runs.end());
      std::printf("effective selections: 50 packages x 10 features, a 50-package chain: median %.2f ms "
                  "(target <= 10 ms)\n",
                  runs[runs.size() / 2]);
    }

    // The selection file with 500 feature entries, each with a value.
    for (int i = 0; i < 50 && status == 0; ++i)
      for (int f = 0; f < 10; ++f)
        m.selections[sel_id(i)].features["f" + std::to_string(f)].values["level"] = std::to_string(f);
    double save_best = 1e30, load_best = 1e30;
    for (int run = 0; run < 9 && status == 0; ++run) {
      auto t0 = Clock::now();
      if (!m.save_state(&error)) {
        std::fprintf(stderr, "save failed: %s\n", error.c_str());
        status = 1;
      }
      save_best = std::min(save_best, ms_since(t0));
      ModPackageManager loaded(dir / "selections");
      t0 = Clock::now();
      if (!loaded.load_state(&error) || loaded.selections.size() != 50) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        status = 1;
      }
      load_best = std::min(load_best, ms_since(t0));
    }
    if (status == 0)
      std::printf("selection file, 500 feature entries: save %.2f ms, load %.2f ms (target <= 20 ms each)\n",
                  save_best, load_best);
  }

  // Resolution.
  if (status == 0) {
    const fs::path empty = dir / "empty_mods";
    fs::create_directories(empty);
    const std::string disc(64, 'a');
    std::vector<double> launch;
    for (int run = 0; run < 101 && status == 0; ++run) {
      const auto t0 = Clock::now();
      ModPackageManager m;
      m.set_root(empty);
      std::string error;
      const bool ok = m.scan(&error) && m.load_state(&error);
      const KelvantorV4::ModResolution plan = m.resolve("SLUS-00001", std::string(64, 'c'), disc, false);
      launch.push_back(ms_since(t0));
      if (!ok || !plan.ok) {
        std::fprintf(stderr, "empty launch path failed: %s\n", error.c_str());
        status = 1;
      }
    }
    if (status == 0) {
      std::sort(launch.begin(), launch.end());
      std::printf("launch path on an empty mods folder: median %.3f ms (target <= 1 ms)\n", launch[launch.size() / 2]);
    }

    // 30 packages: 2,000 writes and 50 file overlays of 64 KiB.
    const fs::path store = dir / "resolve_mods";
    std::string chunk(64 << 10, '\0');
    int overlay_no = 0, patch_no = 0;
    for (int p = 0; p < 30; ++p) {
      char id[32];
      std::snprintf(id, sizeof id, "kv.res%02d", p);
      const fs::path root = store / "installed" / id / "1.0.0";
      fs::create_directories(root / "data");
      std::string t = "format_version = 11\nid = \"" + std::string(id) + "\"\nversion = \"1.0.0\"\nname = \"R\"\n"
                      "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc + "\"\n"
                      "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";
      const int patches = p < 20 ? 67 : 66;
      for (int i = 0; i < patches; ++i, ++patch_no) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", 0x80010000u + 8u * unsigned(patch_no));
        t += "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::string(address) +
             "\nexpected = \"00112233\"\nreplace = \"44556677\"\n";
      }
      for (int i = 0; i < (p < 20 ? 2 : 1); ++i, ++overlay_no) {
        for (size_t b = 0; b < chunk.size(); ++b) chunk[b] = char((b * 31 + size_t(overlay_no) * 7) >> 3);
        const std::string file = "data/o" + std::to_string(i) + ".bin";
        std::ofstream(root / file, std::ios::binary) << chunk;
        t += "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
             std::to_string(uint64_t(overlay_no) * chunk.size()) + "\nfile = \"" + file + "\"\nsha256 = \"" +
             KelvantorV4::mod_store::fingerprint_text(chunk) + "\"\n";
      }
      std::ofstream(root / "manifest.toml", std::ios::binary) << t;
    }
    ModPackageManager m(store);
    std::string error;
    if (!m.scan(&error) || !m.scan_warnings.empty()) {
      std::fprintf(stderr, "resolution store refused: %s %s\n", error.c_str(),
                   m.scan_warnings.empty() ? "" : m.scan_warnings[0].c_str());
      status = 1;
    }
    std::vector<double> times;
    for (int run = 0; run < 9 && status == 0; ++run) {
      const auto t0 = Clock::now();
      const KelvantorV4::ModResolution plan = m.resolve("SLUS-00001", std::string(64, 'c'), disc, false);
      times.push_back(ms_since(t0));
      if (!plan.ok || plan.writes.size() != 2000 || plan.overlays.size() != 50) {
        std::fprintf(stderr, "resolution: ok %d, %zu writes, %zu overlays, %s\n", plan.ok, plan.writes.size(),
                     plan.overlays.size(), plan.errors.empty() ? "" : plan.errors[0].c_str());
        status = 1;
      }
    }
    if (status == 0) {
      std::sort(times.begin(), times.end());
      std::printf("resolution: 30 packages, 2,000 writes, 50 overlays of 64 KiB: median %.1f ms "
                  "(target <= 100 ms)\n", times[times.size() / 2]);
    }

    // Consolidation alone: 5,000 writes of one target, every tenth a copy
    // of the write before it (merged).
    times.clear();
    for (int run = 0; run < 5 && status == 0; ++run) {
      KelvantorV4::ModResolution plan;
      for (int i = 0; i < 5000; ++i) {
        KelvantorV4::ModResolution::Write w;
        w.address = 0x80010000u + 8u * unsigned(i % 10 == 9 ? i - 1 : i);
        w.expected = {0, 1, 2, 3};
        w.replace = {4, 5, 6, 7};
        w.package_id = "kv.bench";
        w.feature_id = "main";
        plan.writes.push_back(std::move(w));
      }
      const auto t0 = Clock::now();
      KelvantorV4::consolidate_plan(plan);
      times.push_back(ms_since(t0));
      if (plan.writes.size() != 4500 || !plan.errors.empty()) {
        std::fprintf(stderr, "consolidation kept %zu writes\n", plan.writes.size());
        status = 1;
      }
    }
    if (status == 0) {
      std::sort(times.begin(), times.end());
      std::printf("consolidation of 5,000 writes: median %.1f ms (target <= 200 ms)\n", times[times.size() / 2]);
    }
  }
  if (status == 0) status = bench_session_plan(dir / "session");
  if (status == 0) status = bench_guest_reads(dir);
  if (status == 0) status = bench_virtual_disc(dir / "vdisc");
  if (status == 0) status = bench_provider(dir / "provider");
  if (status == 0) status = bench_texture_packet_bank();
  if (status == 0) status = bench_netplay_commit(dir / "netplay");
  fs::remove_all(dir);
  return status;
}
