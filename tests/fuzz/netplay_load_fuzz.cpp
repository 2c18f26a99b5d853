// The load blob a guest receives from the host during a match: staged with
// the save-state service only after the snapshot check, then applied the way
// the service applies a staged blob at its safe point (the resume PC peeked
// and checked, the bounded loader run, the machine put back from a rollback
// copy when it refuses). Genuine snapshots of a busy machine (raw and
// compressed) are the bases; byte 0 of an input picks one (bit 0:
// compressed; bit 7: the rest of the input is the blob itself), the rest is
// a list of patches (u24 offset, u8 value) on it. A blob that is not staged
// must leave nothing pending and the machine as it was; a staged one must
// load or leave the machine as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/scheduler.h"
#include "netplay/netplay_xfer.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/state_digest.h"
#include "fuzz/busy_machine.h"

namespace {

CPUState s_cpu{};
std::vector<uint8_t> s_raw, s_packed;
uint32_t s_bios = 0;
unsigned s_runs = 0;
std::string s_root;

void fail(const char *what) {
  std::fprintf(stderr, "netplay_load fuzz: %s\n", what);
  std::abort();
}

// Forgets the staged request (the service is configured afresh).
void drop_staged() {
  KelvantorV4::savestate_test::reset();
  psx_hle_scheduler_set_default(1);
  savestate_configure(s_root.c_str(), s_bios, busy_machine::kEntry, "fuzz", 0);
}

bool resume_pc_ok(uint32_t pc) { return savestate_resume_pc_ok(pc) != 0; }
int resume_check(uint32_t pc) { return resume_pc_ok(pc) ? 1 : 0; }

// What the service does with a staged blob: true when it loaded; on a
// refusal the rollback copy is put back.
bool apply(const std::vector<uint8_t> &blob) {
  const std::vector<uint8_t> rollback = busy_machine::take(&s_cpu, s_bios, true);
  uint32_t pc = 0;
  if (boot_state_peek_cpu_pc_buffer(blob.data(), blob.size(), &pc) && resume_pc_ok(pc) &&
      boot_state_load_buffer_checked(blob.data(), blob.size(), s_bios, busy_machine::kEntry, &s_cpu, resume_check))
    return true;
  if (!boot_state_load_buffer_quiet(rollback.data(), rollback.size(), s_bios, busy_machine::kEntry, &s_cpu))
    fail("the rollback copy does not load");
  return false;
}

void bring_up() {
  s_bios = busy_machine::bring_up(&s_cpu);
  s_raw = busy_machine::take(&s_cpu, s_bios, true);
  s_packed = busy_machine::take(&s_cpu, s_bios, false);
  const char *work = std::getenv("KELVANTOR_FUZZ_WORK");
  s_root = std::string(work && *work ? work : "/tmp") + "/netplay_load_states";
  drop_staged();
  // The genuine snapshots themselves are staged and load.
  for (const std::vector<uint8_t> *genuine : {&s_raw, &s_packed}) {
    if (!np_xfer_stage_load_blob(genuine->data(), genuine->size()) || !savestate_pending())
      fail("a genuine snapshot was not staged");
    drop_staged();
    if (!apply(*genuine)) fail("a genuine snapshot did not load");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (s_raw.empty()) bring_up();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> blob = (mode & 0x80) ? std::vector<uint8_t>(data + 1, data + size)
                                                  : busy_machine::patched((mode & 1) ? s_packed : s_raw, data + 1,
                                                                          size - 1);
  const bool check_digest = (++s_runs % 8) == 1;
  const std::string before = check_digest ? psx_state_digest_hex(&s_cpu) : std::string();
  const CPUState cpu_before = s_cpu;
  if (!np_xfer_stage_load_blob(blob.data(), blob.size())) {
    if (savestate_pending()) fail("a refused blob left a load pending");
    if (std::memcmp(&cpu_before, &s_cpu, sizeof s_cpu) != 0 ||
        (check_digest && psx_state_digest_hex(&s_cpu) != before))
      fail("a refused blob changed the machine");
    return 0;
  }
  if (!savestate_pending()) fail("a staged blob left nothing pending");
  drop_staged();
  if (!apply(blob)) {
    if (check_digest && psx_state_digest_hex(&s_cpu) != before) fail("a refused load did not put the machine back");
    return 0;
  }
  // Loaded: back to the genuine state for the next input.
  if (!boot_state_load_buffer_quiet(s_raw.data(), s_raw.size(), s_bios, busy_machine::kEntry, &s_cpu))
    fail("the genuine snapshot no longer loads");
  return 0;
}
