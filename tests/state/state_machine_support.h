// Shared by the snapshot tests that run the whole machine: reaching a safe
// point, taking every snapshot form, loading one and resuming at its PC, and
// the per-frame machine digest.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cdrom/cdrom_turbo.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "state/boot_state.h"
#include "state/rewind.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"

namespace kelvantor::test::state {

constexpr const char *kChurnDisc = "machine_scene";
constexpr uint64_t kSnapshotFrame = 120;
constexpr uint64_t kFramesAfter = 60;
constexpr uint32_t kEntry = 0x80010000u;

inline uint32_t bios_checksum() { return memory_get_bios_checksum(); }

// Whether the word is a branch or jump (its next instruction is a delay slot).
inline bool is_branch(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) return (w & 0x3F) == 8 || (w & 0x3F) == 9;
  return (op >= 1 && op <= 7) || ((op & 0x3C) == 0x10 && ((w >> 21) & 0x1F) == 8);
}

// The test's seam at the save-state poll site: a boundary where a load can
// resume by PC alone (user code outside any exception, not a delay slot, no
// load in its delay) and that the poll site accepts.
inline bool safe_at(uint32_t pc, const CPUState &cpu) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys < 0x10000u || phys >= 0x200000u || psx_get_in_exception() || cpu.load_delay_reg) return false;
  uint32_t before;
  std::memcpy(&before, memory_get_ram_ptr() + ((phys - 4) & 0x1FFFFCu), 4);
  return !is_branch(before) && psx_irq_resume_context_snapshot_safe_at(pc);
}

inline bool run_to_safe_point(MachineHarness &m) {
  CPUState *cpu = &m.cpu();
  const auto r = m.run_until([cpu](const MachineHarness &h) { return safe_at(h.boundary_pc(), *cpu); },
                             20 * 564480ull);
  return !r.ended && safe_at(m.boundary_pc(), m.cpu());
}

// Host frames on a running machine: each one's rewind frame note, the guest
// run to its next safe point, and the rewind poll the interrupt check makes
// there.
inline void rewind_frames(MachineHarness &m, int n) {
  for (int i = 0; i < n; ++i) {
    psx_rewind_note_frame();
    ASSERT_FALSE(m.run_frames(1).ended);
    ASSERT_TRUE(run_to_safe_point(m));
    psx_rewind_poll(&m.cpu(), m.boundary_pc());
  }
}

// The CPU record with the PC field at the paused boundary, as the safe
// point hands it to the snapshot writer.
inline CPUState at_boundary(MachineHarness &m) {
  CPUState c = m.cpu();
  c.pc = m.boundary_pc();
  return c;
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A folder of its own under the build's temp area, removed at the end.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv_state_XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

struct Forms {
  std::shared_ptr<TempDir> dir = std::make_shared<TempDir>();
  std::string file;
  std::vector<uint8_t> file_bytes, compressed, raw, capture;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> buffers() const {
    return {{"file", file_bytes}, {"compressed", compressed}, {"raw", raw}, {"capture", capture}};
  }
};

inline std::vector<uint8_t> adopt(uint8_t *data, size_t size) {
  std::vector<uint8_t> v(data, data + size);
  std::free(data);
  return v;
}

// All four forms at the paused boundary.
inline Forms take_all_forms(MachineHarness &m) {
  Forms f;
  CPUState cpu = at_boundary(m);
  f.file = f.dir->path + "/state.bxsp";
  EXPECT_TRUE(boot_state_save(&cpu, bios_checksum(), kEntry, f.file.c_str()));
  f.file_bytes = read_bytes(f.file);
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(boot_state_save_buffer(&cpu, bios_checksum(), kEntry, &data, &size));
  f.compressed = adopt(data, size);
  EXPECT_TRUE(boot_state_save_buffer_raw(&cpu, bios_checksum(), kEntry, &data, &size));
  f.raw = adopt(data, size);
  uint8_t *buffer = nullptr;
  size_t capacity = 0;
  EXPECT_TRUE(boot_state_capture_raw(&cpu, bios_checksum(), kEntry, &buffer, &capacity, &size));
  f.capture.assign(buffer, buffer + size);
  std::free(buffer);
  return f;
}

// How the machine goes on after a load. A player's load shortens the drive's
// pending delays for a while so an interrupted disc load resumes at once:
// the same results, sooner. A rollback restore only rebases the drive's
// sector deadline, and the machine continues exactly as it would have.
enum class Resume { player, exact };

// What a caller does after a load: resynchronise, then resume at the PC.
inline void after_load(MachineHarness &m, Resume how = Resume::player) {
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  if (how == Resume::player) cdrom_accelerate_after_savestate();
  else cdrom_resync_deadlines_after_restore();
  m.resume_at_cpu_pc();
}

inline bool load_form(MachineHarness &m, const std::string &name, const std::vector<uint8_t> &bytes,
                      const std::string &file, Resume how = Resume::player) {
  CPUState &cpu = m.cpu();
  const bool ok = name == "file" ? boot_state_load(file.c_str(), bios_checksum(), kEntry, &cpu) != 0
                                 : boot_state_load_buffer(bytes.data(), bytes.size(), bios_checksum(), kEntry,
                                                          &cpu) != 0;
  if (ok) after_load(m, how);
  return ok;
}

// The section ids of a snapshot in any form, from the section headers.
inline std::multiset<uint32_t> section_ids(const std::vector<uint8_t> &b) {
  std::multiset<uint32_t> ids;
  if (b.size() < BOOT_STATE_HEADER_BYTES) return ids;
  auto get = [&b](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
  };
  size_t pos = BOOT_STATE_HEADER_BYTES;
  for (uint64_t i = 0, n = get(28, 4); i < n && pos + BOOT_STATE_SECTION_HEADER_BYTES <= b.size(); ++i) {
    ids.insert(uint32_t(get(pos, 4)));
    const uint64_t len = get(pos + 8, 8);
    if (len > b.size()) break;
    pos += BOOT_STATE_SECTION_HEADER_BYTES + size_t(len);
  }
  return ids;
}

inline std::string digest(MachineHarness &m) {
  const CPUState cpu = at_boundary(m);
  return psx_state_digest_hex(&cpu);
}

// The machine digest after each of the next `frames` frames.
inline std::vector<std::string> frame_digests(MachineHarness &m, uint64_t frames) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < frames; ++i) {
    const auto r = m.run_frames(1);
    if (r.ended) break;
    out.push_back(digest(m));
  }
  return out;
}

}  // namespace kelvantor::test::state
