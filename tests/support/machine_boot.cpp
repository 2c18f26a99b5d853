#include "support/machine_boot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "core/device_ops.h"
#include "devices/source_gpu_runtime.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "support/guest_runner.h"

namespace kelvantor::test {

namespace {

struct ZeroBios {
  std::string path;
  pid_t owner = getpid();  // a forked child that exits must not delete the parent's file
  ZeroBios() {
    const std::string p = ::testing::TempDir() + "kv_zero_bios_" + std::to_string(getpid());
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f) return;
    const std::vector<char> zeros(512 * 1024, 0);
    const bool written = std::fwrite(zeros.data(), 1, zeros.size(), f) == zeros.size();
    if (std::fclose(f) == 0 && written) path = p;
    else std::remove(p.c_str());
  }
  ~ZeroBios() {
    if (!path.empty() && getpid() == owner) std::remove(path.c_str());
  }
};

}  // namespace

const std::string &zero_bios_image() {
  static const ZeroBios image;
  return image.path;
}

void reset_machine_core(const char *bios_path) {
  memory_init(bios_path);
  psx_cycles_reset_for_boot();
  interrupts_init();
  interp_reset_for_tests();
  dirty_ram_dispatch_reset_for_tests();
  psx_icache_reset();
}

void boot_guest_machine(CPUState &cpu, const char *bios_path) {
  std::memset(&cpu, 0, sizeof cpu);
  cpu.pending_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  memory_set_cache_ctrl(0);
  reset_machine_core(bios_path);
  prepare_guest_cpu(cpu);
  dma_init();
}

void boot_gpu_guest_machine(CPUState &cpu, bool service_model) {
  source_gpu_runtime_reset_for_test();
  psx_device_ops_set(psx_device_ops_default());
  psx_video_timing_set_pal(0);
  cpu = CPUState{};
  cpu.pending_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  memory_set_cache_ctrl(0);
  const std::string &bios = zero_bios_image();
  EXPECT_FALSE(bios.empty());
  reset_machine_core(bios.c_str());
  gr_set_backend(0);
  sw_renderer_set_scale(1);
  gpu_init();
  if (service_model) EXPECT_EQ(source_gpu_runtime_init(), 1);
  prepare_guest_cpu(cpu);
}

void release_gpu_guest_machine() {
  source_gpu_runtime_reset_for_test();
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  psx_device_ops_set(nullptr);
}

void init_devices_in_session_order() {
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
}

}  // namespace kelvantor::test
