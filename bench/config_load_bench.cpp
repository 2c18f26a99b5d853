// Loading a game.toml that lists a few thousand code sites and patches (one
// site per line, as titles write them), and hashing the result.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "app/title_handoff.h"
#include "config/config_hash.h"
#include "config/game_config.h"
#include "config/toml_read.h"
#include "core/site_tables.h"

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_config_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / ".gitignore") << "\n";
  {
    std::ofstream out(dir / "game.toml");
    out << "[game]\nname = \"Bench\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
           "text_size = \"0x100000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    for (const char* key : {"mod_instruction_sites", "mod_function_entry_funcs", "hot_funcs"}) {
      out << key << " = [";
      for (int i = 0; i < 1000; ++i) out << "\n  \"0x" << std::hex << (0x80010000 + 4 * i) << std::dec << "\",";
      out << "\n]\n";
    }
    for (int i = 0; i < 1000; ++i) {
      out << "[[recompiler.patch]]\nid = \"p" << i << "\"\naddress = \"0x" << std::hex << (0x80020000 + 4 * i)
          << "\"\nexpected = \"0x27BDFFE8\"\nreplacement = \"0x00000000\"\n" << std::dec;
    }
    out << "[runtime]\noverlay_native_block = [";
    for (int i = 0; i < 1000; ++i) out << "\n  \"0x" << std::hex << (0x80100000 + 4 * i) << std::dec << "\",";
    out << "\n]\n";
  }
  constexpr int kRuns = 20;
  double best_ms = 1e9;
  uint32_t hash = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(dir / "game.toml");
    hash = KelvantorV4::overlay_codegen_config_hash(cfg);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best_ms) best_ms = ms;
  }
  double parse_ms = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const toml::value root = KelvantorV4::config_read::parse_file(dir / "game.toml");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < parse_ms) parse_ms = ms;
  }
  // The bound check alone, over the same text (target: under 1% of a load).
  std::string text;
  {
    std::ifstream in(dir / "game.toml", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  double check_ms = 1e9;
  size_t refused = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    refused += KelvantorV4::config_read::check_toml_bounds(text).empty() ? 0 : 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < check_ms) check_ms = ms;
  }
  // One line holding an array of 20,000 strings (target: under 100 ms).
  {
    std::ofstream out(dir / "wide.toml");
    out << "names = [";
    for (int i = 0; i < 20000; ++i) out << (i ? ", " : "") << "\"entry" << i << "\"";
    out << "]\n";
  }
  double wide_ms = 1e9;
  size_t wide_count = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const toml::value root = KelvantorV4::config_read::parse_file(dir / "wide.toml");
    wide_count = root.at("names").as_array().size();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < wide_ms) wide_ms = ms;
  }
  std::printf("game.toml with 5000 site entries: load + hash %.2f ms (best of %d; target under 100 ms), hash %08x\n",
              best_ms, kRuns, hash);
  std::printf("  of which the TOML parse (bounded reader) alone: %.2f ms\n", parse_ms);
  std::printf("  of which the bound check alone: %.3f ms (%.2f%% of a load; target under 1%%)%s\n", check_ms,
              100.0 * check_ms / best_ms, refused ? " REFUSED" : "");
  std::printf("one line with an array of %zu strings: %.2f ms (best of 3; target under 100 ms)\n", wide_count,
              wide_ms);

  // 256 draw-distance clamps and 4,096 immediate sites of 15 values each,
  // loaded and handed to the runtime tables (target: under 50 ms).
  {
    std::ofstream out(dir / "sites.toml");
    out << "[game]\nname = \"Bench\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
           "text_size = \"0x100000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    for (int i = 0; i < 256; ++i) {
      // addiu $5, $4, i: reads register 4.
      out << "[[draw_distance.clamp]]\naddress = \"0x" << std::hex << (0x80040000 + 4 * i) << "\"\nexpected = \"0x"
          << (0x24850000 + i) << std::dec << "\"\nreg = 4\nmax = " << (1000 + i) << "\n";
    }
    for (int i = 0; i < 4096; ++i) {
      out << "[[mod_immediate.sites]]\naddress = \"0x" << std::hex << (0x80080000 + 4 * i) << "\"\nexpected = \"0x"
          << (0x24850000 + (i & 0xFFFF)) << std::dec << "\"\ngroup = " << (i % 64) << "\nvalues = [";
      for (int v = 0; v < 15; ++v) out << (v ? ", " : "") << (v - 7) * 3;
      out << "]\n";
    }
  }
  double sites_ms = 1e9;
  int kept_clamps = 0, kept_sites = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(dir / "sites.toml");
    KelvantorV4::hand_draw_distance_clamps(cfg);
    kept_sites = KelvantorV4::hand_mod_immediate_sites(cfg);
    kept_clamps = psx_draw_distance_clamp_site_count();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < sites_ms) sites_ms = ms;
  }
  double sites_parse_ms = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const toml::value root = KelvantorV4::config_read::parse_file(dir / "sites.toml");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < sites_parse_ms) sites_parse_ms = ms;
  }
  std::printf("256 clamp sites + 4096 immediate sites (15 values): load + hand-off %.2f ms (best of 5; target under "
              "50 ms), tables hold %d / %d\n",
              sites_ms, kept_clamps, kept_sites);
  std::printf("  of which the TOML parse (bounded reader) alone: %.2f ms\n", sites_parse_ms);
  psx_draw_distance_set_clamp_sites(nullptr, 0);
  psx_mod_immediate_set_sites(nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
