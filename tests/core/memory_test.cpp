// The guest memory bus: region decode at every width, mirrors, the cache
// control register, isolated-cache stores, store filters, peeks, low-RAM
// copies and BIOS loading.
#include <cstdlib>
#include <cstring>

#include "core/interpreter.h"
#include "core/lockstep.h"
#include "core/mod_arena.h"
#include "core_fixture.h"
#include "modules/overlay_abi.h"

using namespace core_test;

namespace {

uint32_t bios_word(uint32_t index) { return index * 0x01010101u + 0x1234567u; }

class Bus : public CoreTest {};

struct ReadCase {
  const char *name;
  uint32_t address;
  int width;
  uint32_t expect;
};

uint32_t read_at(uint32_t a, int width) {
  return width == 4 ? psx_read_word(a) : width == 2 ? psx_read_half(a) : psx_read_byte(a);
}

TEST_F(Bus, ReadsDecodeEveryRegionAtEveryWidth) {
  std::memcpy(memory_get_ram_ptr() + 0x1230, "\x11\x22\x33\x44", 4);
  std::memcpy(memory_get_scratchpad_ptr() + 0x3FC, "\xA1\xB2\xC3\xD4", 4);
  memory_set_cache_ctrl(0x0001E988u);
  const uint32_t b = bios_word(0x100 / 4);
  const ReadCase cases[] = {
      {"ram kseg0 word", 0x80001230u, 4, 0x44332211u},
      {"ram kuseg half hi", 0x00001232u, 2, 0x4433u},
      {"ram kseg1 byte", 0xA0001231u, 1, 0x22u},
      {"ram mirror word", 0x80601230u, 4, 0x44332211u},
      {"expansion word", 0x1F000000u, 4, 0xFFFFFFFFu},
      {"expansion half", 0x9F400002u, 2, 0xFFFFu},
      {"expansion byte", 0xBF7FFFFFu, 1, 0xFFu},
      {"scratchpad word", 0x1F8003FCu, 4, 0xD4C3B2A1u},
      {"scratchpad half", 0x9F8003FEu, 2, 0xD4C3u},
      {"scratchpad byte", 0x1F8003FDu, 1, 0xB2u},
      {"bios word", 0xBFC00100u, 4, b},
      {"bios half", 0xBFC00102u, 2, b >> 16},
      {"bios byte", 0x1FC00101u, 1, (b >> 8) & 0xFF},
      {"bios end", 0xBFC7FFFCu, 4, bios_word(0x7FFFC / 4)},
      {"gpu arena unallocated", 0x80800000u, 4, 0u},
      {"unmapped above bios", 0x1FC80000u, 4, 0u},
      {"unmapped between io and bios", 0x1F804000u, 2, 0u},
      {"cache control word", 0xFFFE0130u, 4, 0x0001E988u},
  };
  const uint64_t kseg2 = g_kseg2_ignored_reads;
  for (const auto &c : cases) EXPECT_EQ(read_at(c.address, c.width), c.expect) << c.name;
  EXPECT_EQ(g_kseg2_ignored_reads, kseg2);
}

TEST_F(Bus, IoWindowReadsReachTheDeviceAtEveryWidth) {
  fakes().read_value = 0x87654321u;
  EXPECT_EQ(psx_read_word(0xBF801814u), 0x87654321u);
  EXPECT_EQ(psx_read_half(0x1F801C02u), 0x4321u);
  EXPECT_EQ(psx_read_byte(0x1F801801u), 0x21u);
  std::vector<DevCall> expect = {{"gpu_read_gpustat", 0, 0, 0},
                                 {"spu_read", 0x1F801C02u, 0, 0},
                                 {"cdrom_read", 0x1F801801u, 0, 0}};
  EXPECT_EQ(fakes().calls, expect);
}

TEST_F(Bus, Kseg2AccessesAreOnlyCounted) {
  g_kseg2_ignored_reads = 0;
  g_kseg2_ignored_writes = 0;
  EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
  EXPECT_EQ(psx_read_word(0xC0000000u), 0u);
  EXPECT_EQ(g_kseg2_ignored_reads, 2u);
  memory_set_cache_ctrl(5);
  psx_write_byte(0xFFFE0130u, 0x77);
  psx_write_half(0xFFFE0130u, 0x77);
  psx_write_word(0xFFFE0134u, 0x77);
  EXPECT_EQ(g_kseg2_ignored_writes, 3u);
  EXPECT_EQ(memory_get_cache_ctrl(), 5u);
  psx_write_word(0xFFFE0130u, 0x804u);
  EXPECT_EQ(memory_get_cache_ctrl(), 0x804u);
  EXPECT_EQ(g_kseg2_ignored_writes, 3u);
}

TEST_F(Bus, WritesReachTheirRegionOrAreDropped) {
  uint8_t bios_before[8];
  std::memcpy(bios_before, memory_get_bios_ptr() + 0x200, 8);
  const uint64_t stores = g_guest_store_count;
  psx_write_word(0x80000100u, 0xCAFEBABEu);
  psx_write_half(0xA0000106u, 0xBEEFu);
  psx_write_byte(0x00000108u, 0x5Au);
  psx_write_word(0x1F8003FCu, 0x01020304u);
  psx_write_word(0xBFC00200u, 0xFFFFFFFFu);
  psx_write_byte(0x1F000010u, 0x99u);
  psx_write_word(0x1FC80000u, 0x99u);
  const uint8_t *ram = memory_get_ram_ptr();
  uint32_t w;
  std::memcpy(&w, ram + 0x100, 4);
  EXPECT_EQ(w, 0xCAFEBABEu);
  EXPECT_EQ(ram[0x106] | (ram[0x107] << 8), 0xBEEF);
  EXPECT_EQ(ram[0x108], 0x5A);
  const uint8_t *sp = memory_get_scratchpad_ptr();
  EXPECT_EQ(sp[0x3FC], 0x04);
  EXPECT_EQ(sp[0x3FF], 0x01);
  EXPECT_EQ(std::memcmp(bios_before, memory_get_bios_ptr() + 0x200, 8), 0);
  EXPECT_EQ(psx_read_byte(0x1F000010u), 0xFFu);
  EXPECT_EQ(g_guest_store_count - stores, 7u);
}

struct WriteCase {
  const char *name;
  uint32_t address;
  int width;
  bool lands;  // read back through the same address after the store
};

TEST_F(Bus, StoresLandOrDropPerRegionAtEveryWidth) {
  static uint8_t arena[64];
  static uint8_t gpu_arena[64];
  mod_memory = arena;
  mod_memory_used = 32;
  mod_gpu_dma_memory = gpu_arena;
  mod_gpu_dma_memory_used = 32;
  const WriteCase cases[] = {
      {"ram", 0x80000120u, 4, true},        {"ram", 0xA0000126u, 2, true},
      {"ram", 0x00000129u, 1, true},        {"gpu arena", 0x80800010u, 4, true},
      {"gpu arena", 0x00800012u, 2, true},  {"gpu arena", 0x8080001Fu, 1, true},
      {"gpu arena past use", 0x80800020u, 4, false},
      {"mod arena", 0x9F000004u, 4, true},  {"mod arena", 0x9F000006u, 2, true},
      {"mod arena", 0x1F00001Fu, 1, true},  {"expansion", 0x1F000020u, 4, false},
      {"expansion", 0x1F400002u, 2, false}, {"expansion", 0x1F7FFFFFu, 1, false},
      {"scratchpad", 0x1F800100u, 4, true}, {"scratchpad", 0x9F800102u, 2, true},
      {"scratchpad", 0xBF8003FFu, 1, true}, {"bios", 0xBFC00010u, 4, false},
      {"bios", 0xBFC00012u, 2, false},      {"bios", 0x1FC7FFFFu, 1, false},
      {"unmapped", 0x1FC80000u, 4, false},  {"unmapped", 0x1F804002u, 2, false},
  };
  for (const auto &c : cases) {
    const uint32_t value = c.width == 4 ? 0xA5C3E1F7u : c.width == 2 ? 0xB4D2u : 0x96u;
    const uint32_t before = read_at(c.address, c.width);
    if (c.width == 4)
      psx_write_word(c.address, value);
    else if (c.width == 2)
      psx_write_half(c.address, value);
    else
      psx_write_byte(c.address, value);
    EXPECT_EQ(read_at(c.address, c.width), c.lands ? value : before) << c.name << " w" << c.width;
  }
  mod_memory = nullptr;
  mod_memory_used = 0;
  mod_gpu_dma_memory = nullptr;
  mod_gpu_dma_memory_used = 0;
}

TEST_F(Bus, ArenasAnswerOnlyTheirUsedPart) {
  static uint8_t arena[64];
  static uint8_t gpu_arena[64];
  std::memset(arena, 0, sizeof arena);
  mod_memory = arena;
  mod_memory_used = 16;
  mod_gpu_dma_memory = gpu_arena;
  mod_gpu_dma_memory_used = 8;
  psx_write_word(0x9F00000Cu, 0x11223344u);
  psx_write_word(0x9F000010u, 0x55u);  // beyond the used part: expansion area
  psx_write_half(0x80800006u, 0xABCDu);
  EXPECT_EQ(psx_read_word(0x9F00000Cu), 0x11223344u);
  EXPECT_EQ(psx_read_word(0x1F000010u), 0xFFFFFFFFu);
  EXPECT_EQ(arena[0x10], 0);
  EXPECT_EQ(psx_read_half(0x00800006u), 0xABCDu);
  EXPECT_EQ(psx_read_word(0x80800008u), 0u);
  mod_memory = nullptr;
  mod_memory_used = 0;
  mod_gpu_dma_memory = nullptr;
  mod_gpu_dma_memory_used = 0;
}

TEST_F(Bus, TwoMibRamRepeatsFourTimes) {
  psx_write_word(0x00200004u, 0xDEADBEEFu);
  for (uint32_t a : {0x80000004u, 0x00000004u, 0xA0400004u, 0x80600004u, 0x00200004u})
    EXPECT_EQ(psx_read_word(a), 0xDEADBEEFu) << std::hex << a;
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
  EXPECT_EQ(psx_ram_8mb_active(), 0);
}

TEST_F(Bus, EightMibRamHasNoMirrorBelowItsEnd) {
  boot(true);
  EXPECT_EQ(psx_ram_8mb_active(), 1);
  psx_write_word(0x00200004u, 0xDEADBEEFu);
  EXPECT_EQ(psx_read_word(0x80000004u), 0u);
  EXPECT_EQ(psx_read_word(0x80200004u), 0xDEADBEEFu);
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 64u);
}

TEST_F(Bus, IsolatedCacheKeepsStoresFromRamButHostStoresLand) {
  cpu.cop0[12] = 0x10000;
  psx_write_word(0x80000040u, 0x12345678u);
  EXPECT_EQ(psx_read_word(0x80000040u), 0u);
  psx_host_write_word(0x80000040u, 0x12345678u);
  EXPECT_EQ(psx_read_word(0x80000040u), 0x12345678u);
  EXPECT_EQ(g_host_store_depth, 0);
  // With the scratchpad-as-cache setting the bytes go to the scratchpad.
  memory_set_cache_ctrl(0x80);
  psx_write_half(0x80000402u, 0xA1B2u);
  EXPECT_EQ(memory_get_scratchpad_ptr()[2], 0xB2);
  EXPECT_EQ(memory_get_scratchpad_ptr()[3], 0xA1);
  EXPECT_EQ(psx_read_half(0x80000402u), 0u);
  cpu.cop0[12] = 0;
  EXPECT_EQ(psx_read_half(0x1F800002u), 0xA1B2u);
}

TEST_F(Bus, GameStoresToWordZeroFromKnownPcsAreDroppedAfterGameStart) {
  g_debug_last_store_pc = 0x80012434u;
  psx_write_word(0x80000000u, 0x11111111u);
  EXPECT_EQ(psx_read_word(0x80000000u), 0x11111111u);
  fntrace_mark_game_started();
  psx_write_word(0x80000000u, 0x22222222u);
  EXPECT_EQ(psx_read_word(0x80000000u), 0x11111111u);
  psx_write_half(0x80000000u, 0x3333u);  // only word stores are filtered
  EXPECT_EQ(psx_read_word(0x80000000u), 0x11113333u);
  g_debug_last_store_pc = 0x80012438u;
  psx_write_word(0x80000000u, 0x44444444u);
  EXPECT_EQ(psx_read_word(0x80000000u), 0x44444444u);
}

TEST_F(Bus, RelocatedScph1001StoresToLowRamAreDropped) {
  fntrace_mark_game_started();
  g_debug_last_store_pc = 0x00000F00u;
  std::memcpy(memory_get_ram_ptr() + 0xF00, memory_get_bios_ptr() + 0x10A00, 4);
  psx_write_word(0x80000008u, 0xAAAAAAAAu);  // not the SCPH-1001 image yet
  EXPECT_EQ(psx_read_word(0x80000008u), 0xAAAAAAAAu);
  psx_bios_image.crc32 = psx_known_bios_images[0].crc32;
  psx_write_word(0x80000008u, 0xBBBBBBBBu);
  EXPECT_EQ(psx_read_word(0x80000008u), 0xAAAAAAAAu);
  psx_write_word(0x80000010u, 0xBBBBBBBBu);  // beyond the boot scratch
  EXPECT_EQ(psx_read_word(0x80000010u), 0xBBBBBBBBu);
  memory_get_ram_ptr()[0xF00] ^= 1;  // the code in RAM no longer matches ROM
  psx_write_word(0x80000008u, 0xCCCCCCCCu);
  EXPECT_EQ(psx_read_word(0x80000008u), 0xCCCCCCCCu);
}

TEST_F(Bus, CardEventGuardKeepsReadyEventsReady) {
  setenv("PSX_DRAV_CARD_EVCB_PROTECT", "1", 1);
  memory_reset_env_cache_for_tests();
  fntrace_mark_game_started();
  psx_bios_image.crc32 = psx_known_bios_images[0].crc32;
  std::memcpy(memory_get_ram_ptr() + 0x1CE4, memory_get_bios_ptr() + 0x117E4, 4);
  g_debug_last_store_pc = 0x00001CE4u;
  auto setup = [](uint32_t event_spec) {
    psx_host_write_word(0x80010000u, 0xF0000011u);
    psx_host_write_word(0x80010004u, 0x4000u);
    psx_host_write_word(0x80010008u, event_spec);
    psx_host_write_word(0x8001000Cu, 0x2000u);
  };
  setup(0x100);
  psx_write_word(0x80010004u, 0x2000u);
  EXPECT_EQ(psx_read_word(0x80010004u), 0x4000u);
  setup(0x300);  // not a card event event_spec
  psx_write_word(0x80010004u, 0x2000u);
  EXPECT_EQ(psx_read_word(0x80010004u), 0x2000u);
  unsetenv("PSX_DRAV_CARD_EVCB_PROTECT");
  memory_reset_env_cache_for_tests();
  setup(0x100);
  psx_write_word(0x80010004u, 0x2000u);
  EXPECT_EQ(psx_read_word(0x80010004u), 0x2000u);
}

TEST_F(Bus, PeeksReadWithoutSideEffects) {
  const uint64_t kseg2 = g_kseg2_ignored_reads;
  psx_host_write_word(0x80100000u, 0x600DF00Du);
  uint32_t v = 0;
  EXPECT_EQ(psx_peek_word(0x80300000u, &v), 1);
  EXPECT_EQ(v, 0x600DF00Du);
  EXPECT_EQ(memory_peek_instruction_word(0x80300000u, &v), 0);
  EXPECT_EQ(memory_peek_instruction_word(0x80100000u, &v), 1);
  EXPECT_EQ(memory_peek_instruction_word(0xBFC00004u, &v), 1);
  EXPECT_EQ(v, bios_word(1));
  EXPECT_EQ(psx_peek_word(0x80100002u, &v), 0);
  EXPECT_EQ(psx_peek_word(0xC0000000u, &v), 0);
  EXPECT_EQ(psx_peek_word(0x1F801814u, &v), 0);
  EXPECT_EQ(psx_peek_word(0x1F000000u, &v), 0);
  EXPECT_EQ(psx_peek_word(0x9F8003FCu, nullptr), 1);
  EXPECT_EQ(memory_peek_instruction_word(0x80100000u, nullptr), 0);
  EXPECT_TRUE(fakes().calls.empty());
  EXPECT_EQ(g_kseg2_ignored_reads, kseg2);
}

TEST_F(Bus, LowRamCopiesFollowBusStoresAndGameEntry) {
  psx_write_word(0x80000004u, 0x04030201u);
  psx_write_half(0x8000000Eu, 0xFFEEu);
  psx_write_word(0x80000010u, 0x99999999u);
  memory_set_low_ram_view_old(1);
  const uint8_t *view = memory_low_ram_view();
  EXPECT_EQ(view[4], 1);
  EXPECT_EQ(view[15], 0xFF);
  uint8_t at_entry[16];
  EXPECT_EQ(memory_low_ram_at_entry(at_entry), 0);
  memory_note_game_entry();
  EXPECT_EQ(memory_low_ram_at_entry(at_entry), 1);
  EXPECT_EQ(at_entry[7], 4);
  EXPECT_EQ(memory_low_ram_view()[4], 0);  // the old copy restarts at game entry
  EXPECT_EQ(memory_set_low_ram_view_old(0), 0);
  EXPECT_EQ(memory_low_ram_view()[4], 1);
  memory_clear_low_boot_scratch();
  EXPECT_EQ(psx_read_word(0x80000004u), 0u);
  EXPECT_EQ(psx_read_word(0x80000010u), 0x99999999u);
}

TEST_F(Bus, LowStoresMarkKernelPagesDirtyOnce) {
  uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0x80003000u, 1);
  psx_write_word(0x80003004u, 1);
  EXPECT_EQ(dirty_ram_get_bitmap(), 1u << 3);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_word(0x80010000u, 1);  // above the kernel area: not marked by stores
  EXPECT_EQ(dirty_ram_get_bitmap(), 1u << 3);
}

TEST_F(Bus, StoreProbeRecordsOldAndNewWord) {
  uint64_t seq0;
  memory_get_d44_ring(&seq0);
  g_debug_last_store_pc = 0x80031234u;
  psx_write_word(0x80079D44u, 7);
  psx_write_word(0x80079D44u, 9);
  psx_write_half(0x80079D44u, 1);  // half stores are not probed
  uint64_t seq;
  const D44Record *ring = memory_get_d44_ring(&seq);
  ASSERT_EQ(seq, seq0 + 2);
  const D44Record &r = ring[(seq - 1) & 31];
  EXPECT_EQ(r.seq, seq - 1);
  EXPECT_EQ(r.old_value, 7u);
  EXPECT_EQ(r.new_value, 9u);
  EXPECT_EQ(r.pc, 0x80031234u);
}

TEST_F(Bus, LastStoreTracking) {
  g_psx_track_last_store = 1;
  psx_write_word(0x80000200u, 0x1234u);
  EXPECT_EQ(g_guest_last_store_addr, 0x80000200u);
  EXPECT_EQ(g_guest_last_store_val, 0x1234u);
  psx_write_byte(0x80000200u, 1);
  EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
  g_psx_track_last_store = 0;
}

int g_flushes = 0;

TEST_F(Bus, HooksRouteStoresAwayFromLiveMemory) {
  g_flushes = 0;
  g_overlay_flush_pending_cycles = [] { ++g_flushes; };
  psx_write_word(0x80000300u, 5);
  EXPECT_EQ(g_flushes, 1);
  g_overlay_flush_pending_cycles = nullptr;
  // A render pass's stores go through its store filter: RAM stores land (the
  // pass's checkpoint puts RAM back), device stores it forbids are dropped.
  g_psx_render_pass_active = 1;
  const uint64_t spu_drops = g_render_pass_dropped_writes[0];
  psx_write_word(0x80000300u, 6);
  psx_write_half(0x1F801C00u, 1);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_read_word(0x80000300u), 6u);
  EXPECT_EQ(g_render_pass_dropped_writes[0], spu_drops + 1);
  g_ls_mode = 2;  // lockstep replay: loads and stores go to the recording
  psx_write_word(0x80000300u, 7);
  EXPECT_EQ(psx_read_word(0x80000300u), 0u);
  g_ls_mode = 0;
  EXPECT_EQ(psx_read_word(0x80000300u), 6u);
}

using BiosLoad = CoreTest;

uint32_t independent_word_sum(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  uint32_t sum = 0;
  uint8_t w[4];
  for (int i = 0; i < 131072 && std::fread(w, 1, 4, f) == 4; ++i)
    sum += uint32_t(w[0]) | (uint32_t(w[1]) << 8) | (uint32_t(w[2]) << 16) | (uint32_t(w[3]) << 24);
  std::fclose(f);
  return sum;
}

TEST_F(BiosLoad, ExactAndLongerFilesAreAcceptedWithTheirWordSum) {
  for (size_t size : {size_t(524288), size_t(600000)}) {
    std::string p = write_bios_file("bios_ok", size);
    char expect[64];
    std::snprintf(expect, sizeof expect, "sum=%08x", independent_word_sum(p));
    EXPECT_EXIT(
        {
          memory_init(p.c_str());
          std::fprintf(stderr, "sum=%08x", memory_get_bios_checksum());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), expect);
    std::remove(p.c_str());
  }
}

TEST_F(BiosLoad, ShortFileIsFatal) {
  std::string p = write_bios_file("bios_short", 524287);
  EXPECT_EXIT(memory_init(p.c_str()), ::testing::ExitedWithCode(1),
              "^FATAL: BIOS file " + p + " is 524287 bytes \\(expected 524288\\)\n$");
  std::remove(p.c_str());
}

TEST_F(BiosLoad, MissingFileIsFatal) {
  std::string p = ::testing::TempDir() + "no_such_bios.bin";
  EXPECT_EXIT(memory_init(p.c_str()), ::testing::ExitedWithCode(1),
              "^FATAL: cannot open BIOS file: " + p + "\n$");
}

TEST_F(BiosLoad, InitClearsRamScratchpadAndRegistersButKeepsCacheControl) {
  psx_write_word(0x80000100u, 1);
  psx_write_word(0x1F800000u, 2);
  psx_write_word(0x1F801000u, 3);
  psx_write_word(0xFFFE0130u, 0x1E988u);
  i_mask = 0x7FF;
  boot();
  EXPECT_EQ(psx_read_word(0x80000100u), 0u);
  EXPECT_EQ(psx_read_word(0x1F800000u), 0u);
  EXPECT_EQ(psx_read_word(0x1F801000u), 0u);
  EXPECT_EQ(i_mask, 0u);
  EXPECT_EQ(memory_get_cache_ctrl(), 0x1E988u);
  EXPECT_EQ(dirty_ram_get_bitmap(), 0u);
}

}  // namespace
