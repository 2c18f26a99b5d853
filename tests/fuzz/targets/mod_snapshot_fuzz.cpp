// Mutated mod snapshot sections against a fixed registry: two active
// providers ("a", "b"), an inactive one ("x") and a legacy guard ("g").
// Validation and read must stay in bounds; a section that validation
// refuses must make read apply nothing, and one it accepts must hand each
// active provider exactly one record.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_snapshot.h"

namespace {

int g_reads = 0;
uint32_t size_fixed() { return 4; }
int write_fixed(uint8_t *d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = uint8_t(i);
  return 1;
}
int validate_small(const uint8_t *d, uint32_t n) { return n <= 64 && (n == 0 || d[0] != 0xEE); }
void read_touch(const uint8_t *d, uint32_t n) {
  ++g_reads;
  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < n; ++i) sink = sink ^ d[i];
}

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  s.initialized = true;
  s.plan.ok = true;
  for (const char *id : {"a", "b"}) {
    auto p = std::make_shared<KelvantorV4::ModPackage>();
    p->id = id;
    s.plan.packages.push_back(p);
  }
  const PSXModSnapshotProvider a = {0x61u, size_fixed, write_fixed, validate_small, read_touch, nullptr};
  const PSXModSnapshotProvider b = {0x62u, size_fixed, write_fixed, validate_small, read_touch, nullptr};
  psx_mod_register_snapshot_provider("b", &b);
  psx_mod_register_snapshot_provider("a", &a);
  psx_mod_register_snapshot_provider("x", &a);
  psx_mod_register_snapshot_guard("g", nullptr, 0x67u, validate_small);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up();
  const int valid = psx_mod_snapshot_validate(data, size);
  g_reads = 0;
  const int read = psx_mod_snapshot_read(data, size);
  if (!read && g_reads != 0) std::abort();
  if (valid && (!read || g_reads != 2)) std::abort();
  return 0;
}
