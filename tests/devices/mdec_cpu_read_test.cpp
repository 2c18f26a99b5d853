// End to end: a guest program drains the MDEC through the data register
// instead of DMA channel 1, with its input going in by DMA channel 0, by the
// CPU a word at a time while the data-in FIFO has room, or by the CPU in
// 32-word bursts on the data-in request. Every column of a 320x240 24-bit
// frame, decoded one command per 16-pixel column, reads back complete and in
// the order DMA channel 1 would have stored it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "devices/mdec.h"
#include "mdec_test_support.h"
#include "support/guest_machine.h"
#include "support/mdec_encoder.h"

namespace mdec_cpu_read_test {

namespace {

namespace kt = kelvantor::test;

constexpr int kW = 320, kH = 240, kColumns = kW / 16;
constexpr uint32_t kInput = 0x80100000u, kOutput = 0x80140000u;
constexpr uint32_t kColumnWords = 15 * 192;  // 15 macroblocks of 16x16 24-bit pixels

struct Feed {
  const char* name;
  uint32_t mode;  // see tests/guest/mdec_cpu_read.c
};

void PrintTo(const Feed& f, std::ostream* os) { *os << f.name; }

class MdecCpuRead : public kt::GuestMachineTest, public ::testing::WithParamInterface<Feed> {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    mdec_init();
  }
};

// The table commands, then one decode command per 16-pixel column.
std::vector<uint32_t> frame_input() {
  const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
  const std::vector<uint8_t> picture = kt::mdec_test_picture(kW, kH);
  std::vector<uint32_t> input = kt::mdec_encoder_table_commands(tables);
  std::vector<uint8_t> column(size_t(16) * kH * 3);
  for (int c = 0; c < kColumns; ++c) {
    for (int y = 0; y < kH; ++y)
      std::memcpy(&column[size_t(y) * 16 * 3], &picture[(size_t(y) * kW + c * 16) * 3], 16 * 3);
    const std::vector<uint16_t> stream = kt::mdec_encode_picture(column.data(), 16, kH, tables);
    const std::vector<uint32_t> decode = kt::mdec_encoder_decode_command(stream, 2, false);
    input.insert(input.end(), decode.begin(), decode.end());
  }
  return input;
}

TEST_P(MdecCpuRead, EveryColumnOfTheFrameReadsBackInOrder) {
  const std::vector<uint32_t> input = frame_input();
  // What the decoder makes of the input, drained a command at a time.
  std::vector<uint32_t> want;
  for (uint32_t w : input) {
    mdec_test::feed({w});
    const std::vector<uint32_t> out = mdec_test::drain();
    want.insert(want.end(), out.begin(), out.end());
  }
  ASSERT_EQ(want.size(), size_t(kColumns) * kColumnWords);
  mdec_init();

  uint8_t* ram = memory_get_ram_ptr();
  std::memcpy(ram + (kInput & 0x1FFFFFu), input.data(), input.size() * 4);
  ASSERT_LE(kInput + input.size() * 4, kOutput);
  std::memset(ram + (kOutput & 0x1FFFFFu), 0, want.size() * 4);
  const uint32_t args[5] = {GetParam().mode, kInput, uint32_t(input.size()), uint32_t(want.size()), kOutput};
  ASSERT_TRUE(load("mdec_cpu_read"));
  std::memcpy(ram + 0x1400, args, sizeof args);
  const auto box = run(400'000'000);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->results.size(), 3u);
  EXPECT_EQ(box->status, 0u) << "output stopped after " << box->results[0] << " words";
  EXPECT_EQ(box->results[0], want.size());
  EXPECT_EQ(box->results[1] >> 31, 1u) << "nothing left to read";
  if (GetParam().mode != 0) EXPECT_EQ(box->results[2], input.size()) << "every input word written";

  const uint32_t* got = reinterpret_cast<const uint32_t*>(ram + (kOutput & 0x1FFFFFu));
  for (int c = 0; c < kColumns; ++c) {
    int wrong = 0;
    for (uint32_t i = 0; i < kColumnWords; ++i) wrong += got[c * kColumnWords + i] != want[c * kColumnWords + i];
    EXPECT_EQ(wrong, 0) << "words of column " << c << " that differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Feeds, MdecCpuRead,
                         ::testing::Values(Feed{"DmaChannel0", 0}, Feed{"CpuWhileNotFull", 1},
                                           Feed{"CpuBurstsOnRequest", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace mdec_cpu_read_test
