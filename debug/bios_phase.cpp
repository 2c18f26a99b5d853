// BIOS phase report (see debug/bios_phase.h).
#include "debug/bios_phase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"

namespace {

int s_lines = 0;
bool s_report_installed = false;
const char *const kEndGameEntry = "game_entry";

void print_line(const char *end, const BiosPhaseCounts *counts) {
  char line[384];
  if (bios_phase_format(line, sizeof line, end, s_frame_count, counts) < 0) return;
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ++s_lines;
}

void count_and_print(const char *end) {
  BiosPhaseCounts counts;
  bios_phase_count_table(g_dirty_ram_pc_table, g_dirty_ram_pc_table ? PSX_PC_TABLE_ENTRIES : 0, &counts);
  print_line(end, &counts);
}

void exit_handler() { bios_phase_on_exit(); }

}  // namespace

extern "C" {

int bios_phase_place(uint32_t address) {
  if (address < 0x10000u) return 0;
  if (address >= 0x30000u && address <= 0x5AFFFu) return 1;
  if (address >= 0x5B000u && address <= 0x97FEFu) return 2;
  return 3;
}

void bios_phase_count_table(const PcStatEntry *table, unsigned count, BiosPhaseCounts *out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  for (unsigned i = 0; table && i < count; ++i) {
    const PcStatEntry &e = table[i];
    if (!e.pc || !e.hits) continue;
    const uint32_t phys = e.pc & 0x1FFFFFFFu;
    const int r = bios_phase_place(phys);
    out->hits[r] += e.hits;
    if (!out->pcs[r] || phys < out->min[r]) out->min[r] = phys;
    if (!out->pcs[r] || phys > out->max[r]) out->max[r] = phys;
    ++out->pcs[r];
  }
}

int bios_phase_format(char *buf, size_t size, const char *end, uint64_t frame, const BiosPhaseCounts *c) {
  if (!buf || !size) return -1;
  const char *name = end ? end : "?";
  int n;
  if (!c) {
    n = std::snprintf(buf, size, "kelvantor: bios phase: end=%s frame=%llu", name,
                      static_cast<unsigned long long>(frame));
  } else {
    char rom[32] = "none";
    if (c->pcs[1]) std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", c->min[1] + 0x1FBE8000u, c->max[1] + 0x1FBE8000u);
    n = std::snprintf(buf, size,
                      "kelvantor: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu "
                      "shell_tail=%llu other=%llu shell_pcs=%u shell_rom=%s",
                      name, static_cast<unsigned long long>(frame),
                      static_cast<unsigned long long>(c->hits[0] + c->hits[1] + c->hits[2] + c->hits[3]),
                      static_cast<unsigned long long>(c->hits[0]), static_cast<unsigned long long>(c->hits[1]),
                      static_cast<unsigned long long>(c->hits[2]), static_cast<unsigned long long>(c->hits[3]),
                      c->pcs[1], rom);
  }
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

int bios_phase_report_lines(void) { return s_lines; }

void bios_phase_on_game_entry(void) {
  if (s_lines == 0) count_and_print(kEndGameEntry);
}

void bios_phase_on_exit(void) {
  if (s_lines != 0) return;
  if (!fntrace_is_game_started()) count_and_print("exit_no_game_entry");
  else print_line("latch_without_entry", nullptr);
}

int bios_phase_report_install(void) {
  if (s_report_installed) return 0;
  s_report_installed = true;
  g_fntrace_game_entry_hook = bios_phase_on_game_entry;
  return std::atexit(exit_handler) == 0 ? 1 : 0;
}

void bios_phase_reset_for_tests(void) { s_lines = 0; }

}  // extern "C"
