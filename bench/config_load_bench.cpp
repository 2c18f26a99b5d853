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
#include "app/title_ws_cull.h"
#include "config/config_hash.h"
#include "config/game_config.h"
#include "config/toml_read.h"
#include "core/site_tables.h"
#include "gpu/ws_cull.h"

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

  // The widescreen family with every list at 256 entries, 64 SXY folds and
  // 256 aspect-cone sites, loaded and applied (target: under 50 ms).
  {
    std::ofstream out(dir / "wide_sites.toml");
    out << "[game]\nname = \"Bench\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
           "text_size = \"0x100000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    auto hex_array = [&out](const char* key, uint32_t base) {
      out << key << " = [";
      for (uint32_t i = 0; i < 256; ++i) out << (i ? ", " : "") << "\"0x" << std::hex << (base + 4 * i) << std::dec << "\"";
      out << "]\n";
    };
    auto records = [&out](const char* table, uint32_t base, const char* expected, const char* more) {
      for (uint32_t i = 0; i < 256; ++i)
        out << "[[" << table << "]]\naddress = \"0x" << std::hex << (base + 4 * i) << std::dec << "\"\nexpected = \""
            << expected << "\"\n" << more;
    };
    out << "[widescreen]\nsprite_anchor_addr = \"0x800F0000\"\ngameplay_state_addr = \"0x800C0000\"\n";
    hex_array("sprite_tag_funcs", 0x80010000);
    hex_array("gameplay_state_values", 0);
    records("widescreen.signed_x_bound", 0x80020000, "0x3C041234", "");  // lui $4, 0x1234
    out << "[widescreen.cull]\n";
    const char* lists[] = {"bias_sites", "bias_lower_sites", "range_sites", "a1_sites", "screen_x_sites",
                           "slti_sites", "slti_lower_sites", "bltz_sites", "negsub_sites", "vxrange_sites",
                           "depth_sites", "plane_nx_sites", "xclip_load_sites", "nclip_keep_sites",
                           "nclip_exact_sites", "branch_keep_sites", "bgez_sites", "clip_edge_x_load_sites"};
    for (uint32_t k = 0; k < 18; ++k) hex_array(lists[k], 0x80100000 + 0x1000 * k);
    hex_array("screen_w_imms", 0x100);
    hex_array("screen_h_imms", 0x80);
    records("widescreen.cull.masked_reject", 0x80130000, "0x1480FFF8", "reject_mask = \"0xFF00\"\n");  // bnez $4
    records("widescreen.cull.packed_x", 0x80131000, "0x0085102B", "");                               // sltu $2,$4,$5
    records("widescreen.cull.keep", 0x80132000, "0x28820140", "result = 1\n");                      // slti $2,$4,320
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t a = 0x80140000 + 0x40 * i;
      out << "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [4, 5, 6]\nfold_addresses = [\"0x" << std::hex
          << a << "\", \"0x" << a + 8 << "\", \"0x" << a + 16 << "\"]\nconsumer_address = \"0x" << a + 20 << std::dec
          << "\"\nfold_expected = [\"0x00871024\", \"0x00451024\", \"0x00C21024\"]\nconsumer_expected = "
             "\"0x1040FFE6\"\n";
    }
    records("widescreen.cull.scale", 0x80150000, "0x0085102A", "operand = \"rs\"\nhalf_extent = 160\n");  // slt
    records("widescreen.cull.angle", 0x80151000, "0x240403FF", "");  // addiu $4, $0, 1023
    out << "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800A0000\"\nobject_type_offset = 12\nobject_reg = 16\n"
           "x_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = [\"0x800B0000\", \"0x800B0002\", \"0x800B0004\"]\n"
           "queue_capacities = [64, 32, 16]\nqueue_type_masks = [\"0x0F\", \"0xF0\", \"0x100\"]\n";
    records("widescreen.cull.aspect_cone.sites", 0x80160000, "0x2882012C", "");  // slti $2, $4, 300
    out << "[widescreen.backdrop]\n";
    hex_array("x_sites", 0x80170000);
    hex_array("unsquash_funcs", 0x80171000);
    out << "[widescreen.dome]\n";
    hex_array("call_sites", 0x80172000);
  }
  double wide_sites_ms = 1e9;
  size_t cone_sites = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(dir / "wide_sites.toml");
    KelvantorV4::apply_title_widescreen(cfg);
    cone_sites = cfg.aspect_cone_sites.size();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < wide_sites_ms) wide_sites_ms = ms;
  }
  std::printf("[widescreen] with every list at 256, 64 SXY folds and %zu cone sites: load + apply %.2f ms (best of 5; "
              "target under 50 ms)\n",
              cone_sites, wide_sites_ms);
  KelvantorV4::apply_title_widescreen(KelvantorV4::GameConfig{});
  gpu_ws_clear_cull_sites();
  psx_draw_distance_set_clamp_sites(nullptr, 0);
  psx_mod_immediate_set_sites(nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
