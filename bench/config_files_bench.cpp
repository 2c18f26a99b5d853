// The per-title files outside game.toml's loader: the controller switch
// written back into a 1 MB game.toml (timed without the flush to disc, the
// flush alone apart), and a BIOS profile with a few thousand vector, alias
// and slot entries loaded.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "config/bios_profile.h"
#include "config/game_toml_writeback.h"
#include "config/toml_read.h"
#include "config/user_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string big_game_toml() {
  std::string text = "[game]\nname = \"Bench\"\n\n[controller]\nmultitap = true\nmultitap_analog = false\n\n";
  for (int i = 0; text.size() < (size_t(1) << 20); ++i) {
    text += fmt::format("[[recompiler.patch]]  # patch {}\naddr = \"0x{:08X}\"\nword = \"0x00000000\"\n\n", i,
                        0x80010000 + 4 * i);
  }
  return text;
}

std::string big_profile() {
  std::string text =
      "[program]\nname = \"Bench BIOS\"\nrom = \"bench.bin\"\nload_address = \"0xBFC00000\"\n"
      "text_size = \"0x80000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
  for (int i = 0; i < 1000; ++i) {
    text += fmt::format(
        "[[recompiler.bios_vectors]]\nram_addr = \"0x{:X}\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC{:05X}\"\n"
        "table_count = 64\ntable_ram_addr = \"0x{:X}\"\n",
        0xA0 + i * 16, i * 16, 0x200 + i * 4);
    text += fmt::format("[[recompiler.bios_aliases]]\nram_addr = \"0x{:X}\"\ntarget_key = \"0xBFC{:05X}\"\n",
                        0x500 + i * 4, i * 8);
    text += fmt::format("[[recompiler.install_slots]]\nram_addr = \"0x{:X}\"\nresume = \"fallthrough\"\n",
                        0x1000 + i * 16);
  }
  return text;
}

int no_flush(int) { return 0; }

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kv_config_files_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / ".gitignore") << "\n";
  bool ok = true;

  const fs::path game = dir / "game.toml";
  const std::string text = big_game_toml();
  std::ofstream(game, std::ios::binary) << text;
  KelvantorV4::UserSettingsFileOps ops = KelvantorV4::user_settings_default_file_ops();
  ops.flush = no_flush;
  KelvantorV4::user_settings_set_file_ops(&ops);
  double best = 1e9, total = 0;
  constexpr int kRuns = 50;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    ok = KelvantorV4::upsert_game_toml_controller_bool(game, "multitap_analog", run % 2 == 0) && ok;
    const double ms = ms_since(start);
    best = std::min(best, ms);
    total += ms;
  }
  KelvantorV4::user_settings_set_file_ops(nullptr);
  std::printf("game.toml %zu bytes: write-back without flush best %.3f ms, mean %.3f ms (target < 5 ms)\n",
              text.size(), best, total / kRuns);

  double edit_best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    ok = !KelvantorV4::game_toml_with_controller_bool(text, "multitap_analog", true).empty() && ok;
    edit_best = std::min(edit_best, ms_since(start));
  }
  std::printf("of which the text edit alone: best %.3f ms\n", edit_best);

  double flush_best = 1e9;
  const std::string tmp = (dir / "flush.tmp").string();
  for (int run = 0; run < 10; ++run) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) break;
    ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ok;
    const auto start = Clock::now();
    ::fsync(fd);
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) ::fsync(d), ::close(d);
    flush_best = std::min(flush_best, ms_since(start));
    ::close(fd);
  }
  std::printf("flush of the same bytes (file and folder): best %.3f ms\n", flush_best);

  const fs::path profile = dir / "bios.toml";
  std::ofstream(profile, std::ios::binary) << big_profile();
  std::ofstream(dir / "bench.bin", std::ios::binary) << std::string(16, '\0');
  best = 1e9, total = 0;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    try {
      const KelvantorV4::BiosProfile p = KelvantorV4::load_bios_config(profile);
      ok = p.bios_vectors.size() == 1000 && p.bios_aliases.size() == 1000 && p.install_slots.size() == 1000 && ok;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "profile bench: %s\n", e.what());
      ok = false;
    }
    const double ms = ms_since(start);
    best = std::min(best, ms);
    total += ms;
  }
  std::printf("BIOS profile, 3000 entries: load best %.3f ms, mean %.3f ms (target < 50 ms)\n", best, total / 20);
  double parse_best = 1e9;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    ok = KelvantorV4::config_read::parse_file(profile).is_table() && ok;
    parse_best = std::min(parse_best, ms_since(start));
  }
  std::printf("of which the TOML parse alone: best %.3f ms\n", parse_best);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
