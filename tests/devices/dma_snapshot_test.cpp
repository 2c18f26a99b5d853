// DMA snapshot section: size, a restore in the middle of a linked-list walk
// into a fresh machine, and refusal of damaged sections without any change.
#include <cstring>

#include "dma_fixture.h"
#include "gpu/gpu_widescreen.h"

namespace dma_test {
namespace {

// Two empty table slots, a one-word primitive, a four-word primitive, then
// the last table slot.
void build_chain() {
  psx_write_word(0x10008, 0x00010004u);
  psx_write_word(0x10004, 0x00020000u);
  psx_write_word(0x20000, 0x01020100u);
  psx_write_word(0x20004, 0x40000000u);
  psx_write_word(0x20100, 0x04010000u);
  for (uint32_t i = 0; i < 4; ++i) psx_write_word(0x20104 + 4 * i, 0x50000000u + i);
  psx_write_word(0x10000, 0x00FFFFFFu);
}

bool channel_busy(int ch) { return (dma_read(chcr(ch)) & kBusy) != 0; }

void start_walk() {
  psx_in_device_service = 1;
  dma_write(kDicr, 0x00840000u);
  dma_write(kDpcr, 0x00000800u);
  dma_write(madr(2), 0x10008);
  dma_write(chcr(2), 0x01000401u);
  psx_in_device_service = 0;
}

struct Outcome {
  std::vector<uint32_t> words;
  uint64_t completion_cycle = 0;
  uint32_t regs[4] = {};
};

// Steps one cycle at a time until the walk completes.
void finish(Outcome *o) {
  for (int guard = 0; channel_busy(2) && guard < 1000; ++guard) {
    ++psx_cycle_count;
    dma_advance(1);
    if (!channel_busy(2)) o->completion_cycle = psx_cycle_count;
  }
  o->words = gpu_log().words;
  o->regs[0] = dma_read(madr(2));
  o->regs[1] = dma_read(bcr(2));
  o->regs[2] = dma_read(chcr(2));
  o->regs[3] = dma_read(kDicr);
}

class DmaSnapshotTest : public DmaTest {
 protected:
  static std::vector<uint8_t> save() {
    std::vector<uint8_t> section(dma_snapshot_bytes());
    EXPECT_EQ(dma_snapshot_write(section.data()), section.size());
    return section;
  }
};

TEST_F(DmaSnapshotTest, SectionHasTheFixedLayoutSize) {
  EXPECT_EQ(dma_snapshot_bytes(), 271u);
  EXPECT_EQ(dma_snapshot_write(nullptr), 271u);
  EXPECT_EQ(dma_src_active(), 0);
  EXPECT_EQ(dma_src_wire_bytes(), 296u);
  std::vector<uint8_t> machines(296);
  EXPECT_EQ(dma_src_wire_write(machines.data()), 296u);
  EXPECT_EQ(dma_src_wire_read(machines.data(), 295), 0);
  EXPECT_EQ(dma_src_wire_read(machines.data(), 296), 1);
}

TEST_F(DmaSnapshotTest, RestoreInTheMiddleOfAWalkFinishesIdentically) {
  Outcome whole;
  build_chain();
  start_walk();
  finish(&whole);
  ASSERT_EQ(whole.words.size(), 1u + 4u);
  ASSERT_EQ(whole.completion_cycle, 10u);

  for (uint32_t cut = 1; cut < whole.completion_cycle; ++cut) {
    SCOPED_TRACE(cut);
    boot_machine();
    build_chain();
    start_walk();
    for (uint32_t c = 0; c < cut; ++c) {
      ++psx_cycle_count;
      dma_advance(1);
    }
    const std::vector<uint8_t> section = save();
    const std::vector<uint32_t> before = gpu_log().words;

    boot_machine();  // a fresh machine with the same RAM
    build_chain();
    psx_cycle_count = cut;
    psx_cycles_resync_after_restore();
    ASSERT_EQ(dma_snapshot_read(section.data(), static_cast<uint32_t>(section.size())), 1);
    EXPECT_EQ(save(), section);
    gpu_log().words = before;
    Outcome resumed;
    finish(&resumed);
    EXPECT_EQ(resumed.words, whole.words);
    EXPECT_EQ(resumed.completion_cycle, whole.completion_cycle);
    EXPECT_EQ(std::memcmp(resumed.regs, whole.regs, sizeof whole.regs), 0);
  }
}

TEST_F(DmaSnapshotTest, RestoredWalkGetsItsRankBack) {
  psx_write_word(0x10008, 0x00010004u);
  psx_write_word(0x10004, 0x00010000u);
  psx_write_word(0x10000, 0x00FFFFFFu);
  start_walk();
  ++psx_cycle_count;
  dma_advance(2);
  EXPECT_EQ(gpu_ws_linked_list_rank(), 1);
  const std::vector<uint8_t> section = save();
  boot_machine();
  gpu_ws_begin_linked_list();
  ASSERT_EQ(dma_snapshot_read(section.data(), static_cast<uint32_t>(section.size())), 1);
  EXPECT_EQ(gpu_ws_linked_list_rank(), 1);
  EXPECT_EQ(dma_gpu_linked_list_active(), 1);
}

// A linked-list walk under way and a second channel's block transfer
// started, one cycle in.
void busy_state() {
  build_chain();
  start_walk();
  dma_write(madr(4), 0x100);
  dma_write(bcr(4), 8);
  dma_write(kDpcr, 0x00080800u);
  dma_write(chcr(4), 0x01000201u);
  ++psx_cycle_count;
  dma_advance(1);
}

TEST_F(DmaSnapshotTest, DamagedSectionsAreRefusedUnchanged) {
  busy_state();
  const std::vector<uint8_t> good = save();
  struct Damage {
    const char *name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  } damages[] = {
      {"MADR beyond 24 bits", 0, {0, 0, 0, 1}},
      {"DICR with bit 31", 88, {0, 0, 0, 0x80}},
      {"MDEC record flag 2", 92, {2}},
      {"CD-ROM remaining above total", 128 + 6, {1, 0, 0, 0}},
      {"CD-ROM address outside RAM", 128 + 14, {0, 0, 0x20, 0}},
      {"walker active flag 2", 164, {2}},
      {"walker stage 4", 165, {4}},
      {"walker node outside RAM", 172, {0, 0, 0x30, 0}},
      {"walker payload count 256", 180, {0, 1, 0, 0}},
      {"walker done above count", 184, {0xFF, 0, 0, 0}},
      {"walker wait 2", 188, {2, 0, 0, 0}},
      {"delayed completion flag 3", 208 + 9 * 4, {3}},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> bad = good;
    for (size_t i = 0; i < d.bytes.size(); ++i) bad[d.offset + i] = d.bytes[i];
    ASSERT_NE(bad, good);
    EXPECT_EQ(dma_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0);
    EXPECT_EQ(dma_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0);
    EXPECT_EQ(save(), good) << "nothing changed";
  }
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_EQ(dma_snapshot_read(longer.data(), static_cast<uint32_t>(longer.size())), 0);
  EXPECT_EQ(dma_snapshot_read(good.data(), 270), 0);
  EXPECT_EQ(dma_snapshot_read(nullptr, 271), 0);
  EXPECT_EQ(dma_snapshot_read(good.data(), static_cast<uint32_t>(good.size())), 1);
  EXPECT_EQ(save(), good);
}

TEST_F(DmaSnapshotTest, RoundTripIntoAFreshMachineWritesTheSameBytes) {
  busy_state();
  const std::vector<uint8_t> saved = save();
  boot_machine();
  ASSERT_NE(save(), saved) << "the fresh machine must differ for the round trip to show anything";
  ASSERT_EQ(dma_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
  EXPECT_EQ(save(), saved);
}

// A section cut anywhere is refused and the machine keeps its own state. Each
// cut is a buffer of exactly that many bytes, so a read past it is caught.
TEST_F(DmaSnapshotTest, TruncatedSectionsAreRefusedUnchanged) {
  busy_state();
  const std::vector<uint8_t> good = save();
  boot_machine();
  const std::vector<uint8_t> before = save();
  for (size_t length : {size_t(0), size_t(1), size_t(84), size_t(92), size_t(164), size_t(208), size_t(270)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(good.begin(), good.begin() + length);
    EXPECT_EQ(dma_snapshot_validate(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(dma_snapshot_read(cut.data(), static_cast<uint32_t>(length)), 0);
    EXPECT_EQ(save(), before);
  }
}

}  // namespace
}  // namespace dma_test
