// Every snapshot section reader. The first input byte picks the reader; with
// bit 0 of the second byte set, the rest of the input is laid over a valid
// section written by the same subsystem (so deep fields are reached), else
// the rest is the section itself. A refused section must change nothing: the
// section written again afterwards equals the one written before.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/icache.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"

namespace {

struct Reader {
  const char* name;
  std::vector<uint8_t> (*write)();
  int (*read)(const uint8_t* data, uint32_t size);
};

template <class F>
std::vector<uint8_t> sized(uint32_t bytes, F fill) {
  std::vector<uint8_t> out(bytes, 0);
  if (bytes) fill(out.data());
  return out;
}

// The DMA and MDEC sections grow tails under the comparison profiles: the
// plain readers run with every profile off, the "machines" readers with the
// DMA machines and the MDEC comparison decoder on.
void comparison_profiles(bool on) {
  static bool current = false;
  if (current == on) return;
  current = on;
  const char* const kVars[][2] = {{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list"},
                                  {"PSX_CD_DMA_MODEL", "octoshock-2.2.2"},
                                  {"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"},
                                  {"PSX_MDEC_SOURCE_MODEL", "octoshock-2.3"},
                                  {"PSX_INPUT_ROUTE_FILE", "route"}};
  for (const auto& v : kVars) {
    if (on)
      setenv(v[0], v[1], 1);
    else
      unsetenv(v[0]);
  }
  dma_init();
  mdec_init();
}

std::vector<uint8_t> dma_section(bool machines) {
  comparison_profiles(machines);
  return sized(dma_snapshot_bytes(), [](uint8_t* b) { dma_snapshot_write(b); });
}

std::vector<uint8_t> mdec_section(bool comparison) {
  comparison_profiles(comparison);
  return sized(mdec_snapshot_bytes(), mdec_snapshot_write);
}

CPUState& cpu() {
  static CPUState* state = new CPUState();
  return *state;
}

const Reader kReaders[] = {
    {"icache", [] { return sized(psx_icache_snapshot_bytes(), psx_icache_snapshot_write); },
     [](const uint8_t* d, uint32_t n) { return psx_icache_snapshot_read(d, int(n)); }},
    {"memory control", [] { return sized(memory_control_snapshot_bytes(), memory_control_snapshot_write); },
     [](const uint8_t* d, uint32_t n) { return memory_control_snapshot_read(d, int(n)); }},
    {"scheduler",
     [] {
       std::vector<uint8_t> out(16, 0);
       psx_scheduler_snapshot_write(out.data(), uint32_t(out.size()));
       return out;
     },
     [](const uint8_t* d, uint32_t n) { return psx_scheduler_snapshot_read(d, n, &cpu()); }},
    {"dma", [] { return dma_section(false); }, dma_snapshot_read},
    {"mdec", [] { return mdec_section(false); }, mdec_snapshot_read},
    {"dma machines", [] { return dma_section(true); }, dma_snapshot_read},
    {"mdec comparison", [] { return mdec_section(true); }, mdec_snapshot_read},
    {"sio", [] { return sized(sio_snapshot_bytes(), sio_snapshot_write); }, sio_snapshot_read},
    {"sio replay", [] { return sized(sio_replay_snapshot_bytes(), sio_replay_snapshot_write); },
     sio_replay_snapshot_read},
    {"spu cd", [] { return sized(spu_cd_snapshot_bytes(), spu_cd_snapshot_write); },
     [](const uint8_t* d, uint32_t n) { return spu_cd_snapshot_read(d, n); }},
    {"spu", [] { return sized(spu_snapshot_bytes(), [](uint8_t* b) { spu_snapshot_write(b); }); },
     [](const uint8_t* d, uint32_t n) { return spu_snapshot_read(d, n); }},
};
constexpr size_t kReaderCount = sizeof kReaders / sizeof kReaders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Reader& r = kReaders[data[0] % kReaderCount];
  const std::vector<uint8_t> before = r.write();
  std::vector<uint8_t> section;
  if (data[1] & 1) {
    section = before;
    for (size_t i = 2; i < size && i - 2 < section.size(); ++i) section[i - 2] ^= data[i];
    // Bit 1: the section is cut (bit 2 clear) or extended (bit 2 set) by
    // the count in the third byte.
    if ((data[1] & 2) && size > 2) {
      const size_t by = data[2];
      section.resize(data[1] & 4 ? section.size() + by : section.size() - std::min(by, section.size()));
    }
  } else {
    section.assign(data + 2, data + size);
  }
  static const uint8_t kEmpty = 0;
  const int accepted = r.read(section.empty() ? &kEmpty : section.data(), uint32_t(section.size()));
  if (!accepted && r.write() != before) {
    std::fprintf(stderr, "fuzz_sections: a refused %s section changed the state\n", r.name);
    std::abort();
  }
  return 0;
}
