// In-game text translation: the dispatch hook idle, armed without a
// candidate and armed with four 511-byte candidates; the VRAM upload hook
// without patches; and a load of 10,000 entries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "core/cpu_state.h"
#include "config/toml_read.h"
#include "core/memory.h"
#include "ui_ingame/text_xlate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSp = 0x801FFF00u;

// Best nanoseconds per call over a few rounds of `calls` calls.
template <class Body>
double best_ns(int calls, Body body) {
  double best = 1e18;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
    best = std::min(best, ns);
  }
  return best;
}

std::string hex(const uint8_t *b, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += d[b[i] >> 4], s += d[b[i] & 15];
  return s;
}

// Loads `text` as the only translation file of a fresh title folder.
bool load(const fs::path &root, const std::string &text, double *ms) {
  fs::create_directories(root / "translations");
  std::ofstream(root / "translations" / "t.toml", std::ios::binary) << text;
  text_xlate::reset_for_tests();
  const auto start = Clock::now();
  std::string error;
  const bool ok = text_xlate::init_checked(root.string().c_str(), "en", &error);
  if (ms) *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!ok) std::printf("load failed: %s\n", error.c_str());
  return ok;
}

}  // namespace

int main() {
  std::string root_text = (fs::temp_directory_path() / "kv_bench_xlate_XXXXXX").string();
  if (!mkdtemp(root_text.data())) return 1;
  const fs::path root = root_text;
  uint8_t *ram = memory_get_ram_ptr();
  int status = 0;

  CPUState cpu{};
  cpu.gpr[29] = kSp;
  volatile uint32_t sink = 0;

  text_xlate::reset_for_tests();
  const double idle = best_ns(20000000, [&] {
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    sink = sink + cpu.gpr[4];
  });
  std::printf("hook, capture and apply off: %.2f ns/call (target <= 5 ns)\n", idle);

  const double upload = best_ns(20000000, [&] { text_xlate_vram_upload(0, 0, 256, 256); });
  std::printf("VRAM upload hook without patches: %.2f ns/call (target <= 5 ns)\n", upload);

  // Four 511-byte Shift-JIS strings: a translation for each, so the
  // armed hook scans, hashes, looks up, encodes and writes four times.
  std::string table;
  std::vector<uint32_t> at;
  for (int s = 0; s < 4; ++s) {
    const uint32_t a = 0x80100000u + uint32_t(s) * 0x400u;
    uint8_t *p = ram + (a & 0x1FFFFFu);
    for (int i = 0; i < 510; i += 2) p[i] = 0x83, p[i + 1] = uint8_t(0x40 + (i / 2 + s) % 60);
    p[510] = 'a';
    p[511] = 0;
    at.push_back(a);
    table += "[[entry]]\nsrc_hex = \"" + hex(p, 511) + "\"\nen = \"" + std::string(200, 'x') + "\"\n";
  }
  if (!load(root, table, nullptr)) status = 1;
  cpu.gpr[4] = cpu.gpr[5] = cpu.gpr[6] = cpu.gpr[7] = 0;
  const double empty = best_ns(2000000, [&] {
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    sink = sink + cpu.gpr[4];
  });
  std::printf("hook armed, no candidate: %.2f ns/call (target <= 100 ns)\n", empty);
  // The same strings one byte later: candidates without a translation.
  const double misses = best_ns(20000, [&] {
    cpu.gpr[4] = at[0] + 2, cpu.gpr[5] = at[1] + 2, cpu.gpr[6] = at[2] + 2, cpu.gpr[7] = at[3] + 2;
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    sink = sink + cpu.gpr[4];
  });
  std::printf("hook armed, four candidates of 509 bytes without translation: %.0f ns/call (target <= 5000 ns)\n",
              misses);
  const double four = best_ns(20000, [&] {
    cpu.gpr[4] = at[0], cpu.gpr[5] = at[1], cpu.gpr[6] = at[2], cpu.gpr[7] = at[3];
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    sink = sink + cpu.gpr[4];
  });
  std::printf("hook armed, four 511-byte candidates substituted: %.0f ns/call (target <= 5000 ns)\n", four);
  if (cpu.gpr[4] == at[0]) {
    std::printf("the candidates were not substituted\n");
    status = 1;
  }

  std::string big;
  big.reserve(10000 * 64);
  for (int i = 0; i < 10000; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "[[entry]]\nsrc_hex = \"8341%08x\"\nen = \"Entry %d\"\n", unsigned(i), i);
    big += line;
  }
  double ms = 0;
  if (!load(root / "big", big, &ms)) status = 1;
  std::printf("load of 10,000 entries: %.1f ms (target <= 100 ms)\n", ms);
  // The share of the TOML reader alone, for comparison.
  const auto parse_start = Clock::now();
  try {
    (void)KelvantorV4::config_read::parse_file(root / "big" / "translations" / "t.toml");
  } catch (const std::exception &e) {
    std::printf("parse failed: %s\n", e.what());
    status = 1;
  }
  std::printf("  of which the TOML reader: %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - parse_start).count());

  text_xlate::reset_for_tests();
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
