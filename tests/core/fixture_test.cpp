// The shared fixture's definitions (device fakes, machine boot).
#include "core_fixture.h"

#include <unistd.h>

#include <cstring>

#include "core/frame_counter.h"
#include "core/lockstep.h"

namespace core_test {

Fakes &fakes() {
  static Fakes f;
  return f;
}

namespace {

void rec(const char *fn, uint32_t a, uint32_t v = 0, uint32_t m = 0) { fakes().calls.push_back(DevCall{fn, a, v, m}); }

const PsxDeviceOps kFakeOps = {
    [](uint32_t a) -> uint32_t {
      rec("sio_read", a);
      return fakes().read_value;
    },
    [](uint32_t a, uint32_t v) { rec("sio_write", a, v); },
    [](int steps) { rec("sio_tick", static_cast<uint32_t>(steps)); },
    [](uint32_t o, uint32_t n) { rec("sio_card_handoff_on_imask", o, n); },
    [](uint32_t a) -> uint32_t {
      rec("dma_read", a);
      return fakes().read_value;
    },
    [](uint32_t a, uint32_t v) { rec("dma_write", a, v); },
    [](uint32_t a, uint32_t v, uint32_t m) { rec("dma_write_masked", a, v, m); },
    [](uint32_t a) -> uint32_t {
      rec("timers_read", a);
      return fakes().read_value;
    },
    [](uint32_t a, uint32_t v) { rec("timers_write", a, v); },
    [](uint32_t a) -> uint32_t {
      rec("cdrom_read", a);
      return fakes().read_value;
    },
    [](uint32_t a, uint32_t v) { rec("cdrom_write", a, v); },
    []() -> uint32_t {
      rec("gpu_read_gpuread", 0);
      return fakes().read_value;
    },
    []() -> uint32_t {
      rec("gpu_read_gpustat", 0);
      return fakes().read_value;
    },
    [](uint32_t s) { rec("gpu_set_gp0_source", s); },
    [](uint32_t w) { rec("gpu_write_gp0", 0, w); },
    [](uint32_t w) { rec("gpu_write_gp1", 0, w); },
    [](uint32_t a) -> uint32_t {
      rec("mdec_read", a);
      return fakes().read_value;
    },
    [](uint32_t a, uint32_t v) { rec("mdec_write", a, v); },
    [](uint32_t a) -> uint32_t {
      rec("spu_read", a);
      return fakes().read_value;
    },
    [](uint32_t a, uint32_t v) { rec("spu_write", a, v); },
    // The fakes keep their own time, which is where the service asks from.
    [](uint32_t c) { fakes().sio.advance(c); },
    [](uint32_t, uint64_t) -> uint32_t { return fakes().sio.distance(); },
    [](uint32_t c) { fakes().cdrom.advance(c); },
    [](uint32_t, uint64_t) -> uint32_t { return fakes().cdrom.distance(); },
    []() { fakes().gpu_model.follow(); },
    [](uint64_t) -> uint32_t { return fakes().gpu_model.distance(); },
    []() { fakes().gpu_queue.follow(); },
    [](uint64_t) -> uint32_t { return fakes().gpu_queue.distance(); },
    [](uint32_t c) { fakes().dma.advance(c); },
    [](uint64_t) -> uint32_t { return fakes().dma.distance(); },
    [](uint32_t, uint64_t) -> uint32_t { return 0xFFFFFFFFu; },
    [](uint32_t, uint64_t) -> uint32_t { return 0xFFFFFFFFu; },
    [](uint32_t c) { fakes().timers.advance(c); },
    [](uint32_t, uint64_t) -> uint32_t { return fakes().timers.distance(); },
    []() {
      ++fakes().vblank_ticks;
      fakes().vblank_tick_cycle = psx_cycle_count;
    },
    []() -> int { return fakes().pal; },
    []() -> int { return fakes().interlaced; },
    []() -> uint32_t { return fakes().sio_seq; },
    []() -> int { return fakes().card_active; },
    []() -> uint32_t { return fakes().spu_ctrl; },
    // No read-sync checks: every read of these families syncs all devices.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const PsxDeviceOps *fake_device_ops() { return &kFakeOps; }

std::string write_bios_file(const std::string &name, size_t size) {
  std::string path = ::testing::TempDir() + name + "_" + std::to_string(getpid());
  FILE *f = std::fopen(path.c_str(), "wb");
  for (size_t i = 0; i < size; ++i) {
    uint32_t w = static_cast<uint32_t>(i / 4) * 0x01010101u + 0x1234567u;
    std::fputc(static_cast<int>((w >> (8 * (i % 4))) & 0xFF), f);
  }
  std::fclose(f);
  return path;
}

std::string CoreTest::bios_path() {
  // Written once per test process, removed when it ends.
  struct BiosFile {
    std::string path = write_bios_file("core_bios", 524288);
    // A death test's forked child runs this too; only the creator removes it.
    pid_t owner = getpid();
    ~BiosFile() {
      if (getpid() == owner) std::remove(path.c_str());
    }
  };
  static const BiosFile file;
  return file.path;
}

void CoreTest::boot(bool ram_8mb) {
  psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
  memory_init(bios_path().c_str());
  psx_cycles_reset_for_boot();
  interrupts_init();
}

void CoreTest::SetUp() {
  fakes() = Fakes{};
  psx_device_ops_set(fake_device_ops());
  psx_video_timing_set_pal(0);
  std::memset(&cpu, 0, sizeof cpu);
  cpu.pending_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  memory_set_cache_ctrl(0);
  fntrace_reset_game_started();
  psx_bios_image = BiosImageInfo{};
  g_ls_mode = 0;
  dirty_ram_forget_text_image_for_tests();
  boot();
}

void CoreTest::TearDown() {
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  psx_device_ops_set(nullptr);
  psx_ram_reset_size_request();
}

}  // namespace core_test
