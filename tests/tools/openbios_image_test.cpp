// The open BIOS image as built: its size and identity row, the reset and
// boot-exception vectors, the vector stubs and call tables the kernel
// installs, and the kernel addresses the runtime is told about.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/hash.h"
#include "kelvantor_openbios.h"
#include "support/mailbox.h"

namespace {

constexpr uint32_t kRomBase = 0xBFC00000u;

struct Image {
  std::vector<uint8_t> rom;
  nlohmann::json syms;

  uint32_t sym(const char *name) const { return syms.at(name).get<uint32_t>(); }
  uint32_t rom_word(uint32_t offset) const {
    uint32_t v = 0;
    std::memcpy(&v, rom.data() + offset, 4);
    return v;
  }
  // A word of the kernel at its RAM address, read from its copy in ROM.
  uint32_t kernel_word(uint32_t ram_address) const {
    const uint32_t lo = KV_OPENBIOS_KBLESS_RAM_LO;
    EXPECT_GE(ram_address, lo);
    return rom_word(KV_OPENBIOS_KBLESS_ROM_OFF + (ram_address - lo));
  }
};

const Image &image() {
  static Image img = [] {
    Image i;
    i.rom = kelvantor::test::read_file(KV_OPENBIOS_IMAGE_PATH);
    std::ifstream in(std::string(KELVANTOR_BINARY_DIR) + "/openbios/openbios.syms.json");
    i.syms = nlohmann::json::parse(in);
    return i;
  }();
  return img;
}

// The address a LUI/ADDIU/JR stub jumps to, or 0 when the words are not
// that form on one register.
uint32_t stub_target(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t *reg) {
  const uint32_t r = (w0 >> 16) & 31;
  if ((w0 >> 26) != 0x0F || (w1 >> 26) != 0x09) return 0;
  if (((w1 >> 21) & 31) != r || ((w1 >> 16) & 31) != r) return 0;
  if ((w2 & 0xFC1FFFFFu) != 8u || ((w2 >> 21) & 31) != r) return 0;
  *reg = r;
  return (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFF)));
}

TEST(OpenBiosImage, SizeAndIdentityRowMatchTheFile) {
  const auto &img = image();
  ASSERT_EQ(img.rom.size(), 524288u);
  EXPECT_EQ(KV_OPENBIOS_SIZE, 524288u);
  EXPECT_STREQ(KV_OPENBIOS_IMAGE_ID, "openbios");
  EXPECT_EQ(crc32_compute(img.rom.data(), img.rom.size()), KV_OPENBIOS_CRC32);
  uint32_t sum = 0;
  for (uint32_t off = 0; off < img.rom.size(); off += 4) sum += img.rom_word(off);
  EXPECT_EQ(sum, KV_OPENBIOS_WORDSUM);
  uint8_t digest[32];
  psx_sha256_compute(img.rom.data(), img.rom.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_STREQ(hex, KV_OPENBIOS_SHA256);
  // The open BIOS must never be mistaken for a retail image.
  for (uint32_t retail : {0x37157331u, 0xFF3EEB8Cu, 0x8D8CB7E4u, 0xD786F0B9u}) EXPECT_NE(KV_OPENBIOS_CRC32, retail);
  // It has no boot shell to skip; event callbacks return to the kernel.
  EXPECT_EQ(KV_OPENBIOS_SHELL_ENTRY_PHYS, 0u);
  EXPECT_NE(KV_OPENBIOS_DELIVER_EVENT_RET, 0u);
}

TEST(OpenBiosImage, ResetAndBootExceptionVectors) {
  const auto &img = image();
  ASSERT_EQ(img.rom.size(), 524288u);
  // 0xBFC00000: J to the reset code inside the ROM.
  const uint32_t j = img.rom_word(0);
  ASSERT_EQ(j >> 26, 0x02u);
  const uint32_t target = (kRomBase & 0xF0000000u) | ((j & 0x03FFFFFFu) << 2);
  EXPECT_GE(target, kRomBase + 0x200u);
  EXPECT_LT(target, kRomBase + 0x80000u);
  // 0xBFC00180: the boot-time exception vector stops in a branch to itself.
  EXPECT_EQ(img.sym("kv_rom_bev_halt"), kRomBase + 0x180u);
  EXPECT_EQ(img.rom_word(0x180), 0x1000FFFFu);
  EXPECT_EQ(0, std::memcmp(img.rom.data() + 0x100, "Kelvantor open BIOS", 19));
  // The kernel copy in ROM lies behind the reset code, inside the image.
  EXPECT_EQ(img.sym("__kernel_rom") - kRomBase, KV_OPENBIOS_KBLESS_ROM_OFF);
  const uint32_t kernel_bytes = img.sym("__kernel_end") - img.sym("__kernel_start");
  EXPECT_LE(KV_OPENBIOS_KBLESS_ROM_OFF + kernel_bytes, 524288u);
}

TEST(OpenBiosImage, KernelLayoutStaysInsideItsRamWindow) {
  const auto &img = image();
  EXPECT_EQ(KV_OPENBIOS_KBLESS_RAM_LO, img.sym("__kernel_start"));
  EXPECT_EQ(KV_OPENBIOS_KBLESS_RAM_HI, img.sym("__kernel_code_end"));
  // Kernel above the system area and the test mailbox, below its table
  // area; BSS behind the code.
  EXPECT_GT(KV_OPENBIOS_KBLESS_RAM_LO, kelvantor::test::kMailboxAddress + 0x100u);
  EXPECT_LE(KV_OPENBIOS_KBLESS_RAM_HI, img.sym("__kernel_end"));
  EXPECT_LE(img.sym("__kernel_end"), img.sym("__kbss_start"));
  EXPECT_LE(img.sym("__kbss_end"), 0x8000C000u);
  // The addresses the runtime is given are the kernel's own symbols.
  EXPECT_EQ(KV_OPENBIOS_DELIVER_EVENT_RET, img.sym("kv_event_return"));
  EXPECT_EQ(KV_OPENBIOS_TTY_OUT, img.sym("kv_tty_out"));
  EXPECT_EQ(KV_OPENBIOS_HALT_LOOP, img.sym("kv_halt_loop"));
  EXPECT_EQ(KV_OPENBIOS_EXIT_STATUS, img.sym("kv_exit_status"));
  for (uint32_t a : {KV_OPENBIOS_DELIVER_EVENT_RET, KV_OPENBIOS_TTY_OUT, KV_OPENBIOS_HALT_LOOP}) {
    EXPECT_GE(a, KV_OPENBIOS_KBLESS_RAM_LO);
    EXPECT_LT(a, KV_OPENBIOS_KBLESS_RAM_HI);
  }
  // Event callbacks return right behind the trampoline's JALR and its delay
  // slot, so the continuation is a real return point.
  const uint32_t jalr = img.kernel_word(KV_OPENBIOS_DELIVER_EVENT_RET - 8);
  EXPECT_EQ(jalr & 0xFC1F07FFu, 0x00000009u) << std::hex << jalr;
  // The halt loop is a branch to itself.
  EXPECT_EQ(img.kernel_word(KV_OPENBIOS_HALT_LOOP), 0x1000FFFFu);
}

TEST(OpenBiosImage, VectorStubsJumpToTheKernelEntries) {
  const auto &img = image();
  struct Case {
    const char *stub;
    const char *entry;
    uint32_t reg;
  };
  // The exception stub must be LUI/ADDIU/JR on k0: the runtime reads the
  // handler address from the first two words and sets k0 itself.
  const Case cases[] = {
      {"kv_stub_exception", "kv_exception", 26},
      {"kv_stub_a0", "kv_a0_dispatch", 8},
      {"kv_stub_b0", "kv_b0_dispatch", 8},
      {"kv_stub_c0", "kv_c0_dispatch", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stub);
    const uint32_t at = img.sym(c.stub);
    uint32_t reg = 0;
    const uint32_t to = stub_target(img.kernel_word(at), img.kernel_word(at + 4), img.kernel_word(at + 8), &reg);
    EXPECT_EQ(to, img.sym(c.entry));
    EXPECT_EQ(reg, c.reg);
    EXPECT_EQ(img.kernel_word(at + 12), 0u) << "delay slot";
  }
}

TEST(OpenBiosImage, CallTablesHoldTheKernelFunctions) {
  const auto &img = image();
  struct Row {
    const char *table;
    uint32_t number;
    const char *function;
  };
  const Row rows[] = {
      {"kv_a0_table", 0x2A, "kv_memcpy"},       {"kv_a0_table", 0x2B, "kv_memset"},
      {"kv_a0_table", 0x17, "kv_strcmp"},       {"kv_a0_table", 0x1B, "kv_strlen"},
      {"kv_a0_table", 0x3A, "kv_exit"},         {"kv_a0_table", 0x3C, "kv_putchar"},
      {"kv_a0_table", 0x3E, "kv_puts"},         {"kv_a0_table", 0x3F, "kv_printf"},
      {"kv_a0_table", 0x44, "kv_flush_cache"},  {"kv_a0_table", 0x03, "kv_unimpl_a0"},
      {"kv_a0_table", 0xB3, "kv_unimpl_a0"},    {"kv_b0_table", 0x07, "kv_deliver_event"},
      {"kv_b0_table", 0x08, "kv_open_event"},   {"kv_b0_table", 0x09, "kv_close_event"},
      {"kv_b0_table", 0x0A, "kv_wait_event"},   {"kv_b0_table", 0x0B, "kv_test_event"},
      {"kv_b0_table", 0x0C, "kv_enable_event"}, {"kv_b0_table", 0x0D, "kv_disable_event"},
      {"kv_b0_table", 0x12, "kv_init_pad"},     {"kv_b0_table", 0x3D, "kv_putchar"},
      {"kv_b0_table", 0x3F, "kv_puts"},         {"kv_b0_table", 0x32, "kv_file_open"},
      {"kv_b0_table", 0x34, "kv_file_read"},    {"kv_b0_table", 0x5B, "kv_change_clear_pad"},
      {"kv_b0_table", 0x4E, "kv_write_card_sector"}, {"kv_b0_table", 0x4F, "kv_read_card_sector"},
      {"kv_b0_table", 0x5D, "kv_wait_card_status"},  {"kv_a0_table", 0xAB, "kv_card_info"},
      {"kv_a0_table", 0xAC, "kv_card_load"},
      {"kv_a0_table", 0x00, "kv_file_open"},    {"kv_a0_table", 0x02, "kv_file_read"},
      {"kv_b0_table", 0x56, "kv_get_c0_table"}, {"kv_b0_table", 0x57, "kv_get_b0_table"},
      {"kv_c0_table", 0x02, "kv_enq_int_rp"},   {"kv_c0_table", 0x03, "kv_deq_int_rp"},
      {"kv_c0_table", 0x1D, "kv_unimpl_c0"},
      {"kv_a0_table", 0x40, "kv_unresolved_exception"}, {"kv_a0_table", 0x72, "kv_cd_remove"},
      {"kv_b0_table", 0x5A, "kv_unimpl_b0"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.table) + "[" + std::to_string(r.number) + "]");
    EXPECT_EQ(img.kernel_word(img.sym(r.table) + 4 * r.number), img.sym(r.function));
  }
}

}  // namespace
