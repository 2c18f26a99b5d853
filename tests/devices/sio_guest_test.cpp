// End to end: guest programs drive the controller and card port through the
// bus in the interpreter, waiting for interrupt 7 in I_STAT after each byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/memory.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_test_util.h"
#include "support/guest_machine.h"

namespace {

namespace fs = std::filesystem;

class SioGuest : public kelvantor::test::GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "kv_sio_guest_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    memcard_set_file_ops(nullptr);
    memcard_init(dir_.c_str());
    sio_init();
    sio_reset_dualshock(0);
    sio_connect_pad(0);
  }
  void TearDown() override {
    memcard_init_slots(nullptr, nullptr);
    fs::remove_all(dir_);
    GuestMachineTest::TearDown();
  }
  fs::path card1() const { return fs::path(dir_) / "card1.mcd"; }
  void args(uint32_t a, uint32_t b) {
    const uint32_t words[2] = {a, b};
    std::memcpy(memory_get_ram_ptr() + 0x1400, words, sizeof words);
  }
  std::string dir_;
};

TEST_F(SioGuest, PadPollReportsTheButtonWordTheHostSet) {
  for (const uint16_t buttons : {uint16_t(0xFFBF), uint16_t(0x6E35), uint16_t(0xFFFF)}) {
    SCOPED_TRACE(buttons);
    sio_set_pad_state_slot(0, buttons);
    const auto box = run_program("sio_pad", 5'000'000);
    ASSERT_TRUE(box);
    ASSERT_EQ(box->status, 0u);
    ASSERT_EQ(box->results.size(), 7u);
    EXPECT_EQ(box->results[0], 0xFFu) << "nothing driven while the command byte shifts";
    EXPECT_EQ(box->results[1], 0x41u) << "digital pad";
    EXPECT_EQ(box->results[2], 0x5Au);
    EXPECT_EQ(box->results[5], 0x0Fu) << "interrupt 7 after every byte but the last";
    EXPECT_EQ(box->results[6], buttons);
  }
}

TEST_F(SioGuest, NoPadAnswersWithoutAnInterrupt) {
  sio_set_pad_connected(0, 0);
  const auto box = run_program("sio_pad", 5'000'000);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->results.size(), 7u);
  EXPECT_EQ(box->results[0], 0xFFu);
  EXPECT_EQ(box->results[5], 0u) << "no ACK: the driver gives up after the first byte";
}

TEST_F(SioGuest, CardSectorWrittenAndReadBackReachesTheFile) {
  const auto before = sio_test::file_bytes(card1());
  ASSERT_EQ(before.size(), size_t(MEMCARD_IMAGE_BYTES));
  constexpr uint32_t kSector = 0x123, kSeed = 5;
  args(kSector, kSeed);
  const auto box = run_program("sio_card", 20'000'000);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u) << "the card stopped answering during the write";
  ASSERT_EQ(box->results.size(), 5u);
  EXPECT_EQ(box->results[0], 0x47u) << "write accepted";
  EXPECT_EQ(box->results[1], 0x47u) << "read ended well";
  EXPECT_EQ(box->results[3], 0u) << "data bytes read back different";
  EXPECT_EQ(box->results[4], 139u) << "every read byte but the last acknowledged";

  const auto after = sio_test::file_bytes(card1());
  ASSERT_EQ(after.size(), before.size());
  uint8_t sum = uint8_t(kSector >> 8) ^ uint8_t(kSector);
  for (uint32_t i = 0; i < 128; ++i) {
    const uint8_t want = uint8_t(kSeed * 7u + i * 13u);
    sum ^= want;
    ASSERT_EQ(after[kSector * 128 + i], want) << "file byte " << i;
  }
  EXPECT_EQ(box->results[2], sum);
  // Nothing else in the file moved.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i / 128 == kSector) continue;
    ASSERT_EQ(after[i], before[i]) << "file byte " << i;
  }
}

}  // namespace
