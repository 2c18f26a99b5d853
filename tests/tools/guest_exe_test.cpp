// The guest toolchain: a C program built into a PS-X EXE carries the header
// fields the loader needs, read back from the file itself.
#include <gtest/gtest.h>

#include <cstring>

#include "support/mailbox.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

TEST(GuestExe, HeaderFieldsMatchTheLinkedProgram) {
  const auto exe = kelvantor::test::read_file(kelvantor::test::guest_exe_path("hello"));
  const auto elf = kelvantor::test::read_file(std::string(KELVANTOR_BINARY_DIR) + "/guest/hello.elf");
  ASSERT_GE(exe.size(), 2052u);
  ASSERT_GE(elf.size(), 52u);

  EXPECT_EQ(0, std::memcmp(exe.data(), "PS-X EXE", 8));
  const uint32_t pc = le32(exe, 0x10), gp = le32(exe, 0x14), text = le32(exe, 0x18),
                 size = le32(exe, 0x1C);
  EXPECT_EQ(pc, le32(elf, 24)) << "entry PC must be the ELF entry";
  EXPECT_EQ(text, 0x80010000u);
  EXPECT_EQ(pc, text) << "start-up code is linked first";
  EXPECT_EQ(size % 2048u, 0u);
  EXPECT_EQ(exe.size(), 2048u + size);
  EXPECT_GT(gp, text);
  EXPECT_LT(gp, text + size + 0x8000u);

  // BSS lies behind the program bytes and the stack is set.
  const uint32_t bss = le32(exe, 0x28), bss_size = le32(exe, 0x2C);
  EXPECT_GE(bss, text);
  EXPECT_GT(bss_size, 0u);
  EXPECT_EQ(le32(exe, 0x30), 0x801FFF00u);
  const char* marker = "Sony Computer Entertainment Inc. for North America area";
  EXPECT_EQ(0, std::memcmp(exe.data() + 0x4C, marker, std::strlen(marker)));

  // The first instruction loads gp's upper half: lui $gp, hi(_gp).
  const uint32_t first = le32(exe, 0x800);
  EXPECT_EQ(first >> 16, 0x3C1Cu);
  EXPECT_EQ(first & 0xFFFFu, (gp + 0x8000u) >> 16);
}

TEST(Mailbox, ReadsFinishedResultsAndRefusesBadBlocks) {
  std::vector<uint8_t> ram(2 * 1024 * 1024, 0);
  const size_t base = kelvantor::test::kMailboxAddress & 0x1FFFFFFF;
  auto put = [&](size_t at, uint32_t v) { std::memcpy(ram.data() + base + at, &v, 4); };

  std::string why;
  EXPECT_FALSE(kelvantor::test::read_mailbox(ram.data(), ram.size(), &why));
  EXPECT_NE(why.find("not finished"), std::string::npos);

  put(0, kelvantor::test::kMailboxMagic);
  put(4, 3);
  put(8, 2);
  put(12, 0x11111111);
  put(16, 0x22222222);
  auto box = kelvantor::test::read_mailbox(ram.data(), ram.size(), &why);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->status, 3u);
  EXPECT_EQ(box->results, (std::vector<uint32_t>{0x11111111, 0x22222222}));

  put(8, kelvantor::test::kMailboxMaxResults + 1);
  EXPECT_FALSE(kelvantor::test::read_mailbox(ram.data(), ram.size(), &why));
  EXPECT_NE(why.find("out of range"), std::string::npos);
  EXPECT_FALSE(kelvantor::test::read_mailbox(ram.data(), base + 8, &why));
}

}  // namespace
