// Whole-machine snapshots while the state_churn program keeps every device
// busy each frame: the sound unit (voices keyed, reverb, sound RAM read
// back), VRAM (a tile copied in and read back through GPUREAD), root
// counter 2, the CD-ROM drive (ReadN bursts by DMA 3 that span frames), the
// controller port (pad 1, a memory-card sector read and another written) and
// the MDEC.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cdrom/cdrom_internal.h"
#include "devices/memcard.h"
#include "state/state_machine_support.h"
#include "support/machine_harness.h"

namespace state_churn_test {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;
namespace st = kelvantor::test::state;

constexpr const char *kDisc = "state_churn";
constexpr uint64_t kSnapshotFrame = 120;
constexpr uint64_t kFramesAfter = 60;
constexpr uint32_t kProgramFrames = 480;

// The program's mailbox words.
struct Churn {
  uint32_t frames = 0, hash = 0, card_reads = 0, card_writes = 0, bursts = 0, fixed = 0, cd_crc = 0;
};

Churn churn(const MachineHarness &m) {
  const auto mb = m.mailbox();
  Churn c;
  if (!mb || mb->results.size() != 7) {
    ADD_FAILURE() << "no mailbox: " << m.tty();
    return c;
  }
  const auto &r = mb->results;
  c = {r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
  EXPECT_EQ(mb->status, 0u) << m.tty();
  return c;
}

// A machine booted from the program's disc with two fresh memory cards; the
// cards are unbound again with the machine, so later tests of the process
// start with none.
struct ChurnMachine {
  explicit ChurnMachine(const st::TempDir &cards) : m(test_disc_image(kDisc)) { memcard_init(cards.path.c_str()); }
  ~ChurnMachine() { memcard_init(nullptr); }
  MachineHarness m;
};

// Runs to frame 120 and takes a raw snapshot there.
std::vector<uint8_t> snapshot_at_frame_120(MachineHarness &m) {
  const auto r = m.run_frames(kSnapshotFrame);
  EXPECT_FALSE(r.ended) << m.tty();
  EXPECT_TRUE(st::run_to_safe_point(m)) << m.tty();
  CPUState cpu = st::at_boundary(m);
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_TRUE(boot_state_save_buffer_raw(&cpu, st::bios_checksum(), st::kEntry, &data, &size));
  return st::adopt(data, size);
}

TEST(StateChurnRoundTrip, ExactRestoreResumesInRunningAndFreshMachine) {
  st::TempDir cards;
  std::vector<std::string> reference;
  std::vector<uint8_t> bytes;
  {
    ChurnMachine c(cards);
    MachineHarness &m = c.m;
    bytes = snapshot_at_frame_120(m);
    ASSERT_FALSE(bytes.empty());
    // Past its first frames, every device in use, the card answering whole.
    const Churn at = churn(m);
    ASSERT_GT(at.frames, 60u);
    EXPECT_EQ(at.card_reads, (at.frames + 1) / 2);
    EXPECT_EQ(at.card_writes, at.frames / 2);
    EXPECT_GT(at.bursts, 4u);
    reference = st::frame_digests(m, kFramesAfter);
    ASSERT_EQ(reference.size(), kFramesAfter) << "the program stopped: " << m.tty();
    // The digests move every frame: the devices really are churning.
    for (size_t i = 1; i < reference.size(); ++i) ASSERT_NE(reference[i], reference[i - 1]) << i;
    EXPECT_GT(churn(m).bursts, at.bursts) << "the drive went on reading";
    ASSERT_TRUE(st::load_form(m, "raw", bytes, "", st::Resume::exact));
    EXPECT_EQ(st::frame_digests(m, kFramesAfter), reference) << "into the running machine";
  }
  ChurnMachine fresh(cards);
  fresh.m.run_frames(2);
  ASSERT_TRUE(st::load_form(fresh.m, "raw", bytes, "", st::Resume::exact));
  EXPECT_EQ(st::frame_digests(fresh.m, kFramesAfter), reference) << "into a freshly booted machine";
}

// The hard instants of a disc stream, found at a safe point of the running
// program, snapshotted there and restored the way a rollback restores: the
// machine goes on exactly.
struct CdInstant {
  const char *what;
  bool (*holds)();
};

const CdInstant kCdInstants[] = {
    {"a sector's INT1 unacknowledged with Pause queued behind it",
     [] {
       using cdrom_internal::cd;
       return cd.reading && (cd.irq_flag & 7u) == 1u && cd.queued_cmd.queued && cd.queued_cmd.cmd == 0x09;
     }},
    {"Pause's first answer unacknowledged and its second pending, a sector half taken",
     [] {
       using cdrom_internal::cd;
       return (cd.irq_flag & 7u) == 3u && cd.pending.active && cd.pending.second && cd.pending.cmd == 0x09 &&
              (cd.request_reg & 0x80u);
     }},
};

class StateChurnCdInstant : public ::testing::TestWithParam<size_t> {};

TEST_P(StateChurnCdInstant, ResumesExactly) {
  const CdInstant &row = kCdInstants[GetParam()];
  SCOPED_TRACE(row.what);
  st::TempDir cards;
  ChurnMachine c(cards);
  MachineHarness &m = c.m;
  ASSERT_FALSE(m.run_frames(30).ended) << m.tty();
  CPUState *cpu = &m.cpu();
  const auto instant = [cpu, &row](const MachineHarness &h) { return row.holds() && st::safe_at(h.boundary_pc(), *cpu); };
  const auto r = m.run_until(instant, 300 * 564480ull);
  ASSERT_FALSE(r.ended) << m.tty();
  ASSERT_TRUE(instant(m)) << "no such instant in 300 frames";
  CPUState at = st::at_boundary(m);
  uint8_t *data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(boot_state_save_buffer_raw(&at, st::bios_checksum(), st::kEntry, &data, &size));
  const std::vector<uint8_t> bytes = st::adopt(data, size);
  const std::vector<std::string> reference = st::frame_digests(m, 20);
  ASSERT_EQ(reference.size(), 20u);
  ASSERT_TRUE(st::load_form(m, "raw", bytes, "", st::Resume::exact));
  EXPECT_EQ(st::frame_digests(m, 20), reference);
}

INSTANTIATE_TEST_SUITE_P(Rows, StateChurnCdInstant, ::testing::Range<size_t>(0, std::size(kCdInstants)));

// A player's load shortens the drive's pending delays for a while: the
// machine's timing after it is its own (and a program that polls the drive
// only once a frame may see other sectors), but every answer of the other
// devices is the one the uninterrupted run got in the same frame of its work.
TEST(StateChurnRoundTrip, PlayerLoadKeepsTheOtherDevicesAnswers) {
  st::TempDir cards;
  ChurnMachine c(cards);
  MachineHarness &m = c.m;
  const std::vector<uint8_t> bytes = snapshot_at_frame_120(m);
  ASSERT_FALSE(bytes.empty());
  std::map<uint32_t, uint32_t> fixed_at;  // by frames done
  for (uint64_t i = 0; i < kFramesAfter; ++i) {
    ASSERT_FALSE(m.run_frames(1).ended) << m.tty();
    const Churn now = churn(m);
    fixed_at[now.frames] = now.fixed;
  }
  const Churn end = churn(m);
  ASSERT_TRUE(st::load_form(m, "raw", bytes, "", st::Resume::player));
  size_t compared = 0;
  Churn now;
  for (uint64_t i = 0; i < kFramesAfter; ++i) {
    ASSERT_FALSE(m.run_frames(1).ended) << m.tty();
    now = churn(m);
    if (const auto f = fixed_at.find(now.frames); f != fixed_at.end()) {
      EXPECT_EQ(now.fixed, f->second) << "frame " << now.frames;
      ++compared;
    }
  }
  EXPECT_GE(compared, kFramesAfter - 2);
  EXPECT_GE(now.bursts, end.bursts) << "the shortened delays never slow the drive";
  EXPECT_EQ(now.card_reads + now.card_writes, now.frames);
}

// The program's whole course: 480 frames, a line every 30, pad 1's buttons
// once (nobody presses anything), then _exit(0).
TEST(StateChurnProgram, RunsItsCourseAndExits) {
  st::TempDir cards;
  ChurnMachine c(cards);
  MachineHarness &m = c.m;
  const auto r = m.run_until_end(6'000'000'000ull);
  ASSERT_TRUE(r.ended) << m.tty();
  ASSERT_EQ(m.exit_code(), std::optional<int32_t>(0)) << m.tty();
  const Churn end = churn(m);
  EXPECT_EQ(end.frames, kProgramFrames);
  EXPECT_EQ(end.card_reads, kProgramFrames / 2);
  EXPECT_EQ(end.card_writes, kProgramFrames / 2);
  EXPECT_GT(end.bursts, 20u);
  std::vector<std::string> frame_lines, pad_lines;
  for (const std::string &line : m.tty_lines()) {
    if (line.rfind("f=", 0) == 0) frame_lines.push_back(line);
    if (line.rfind("p=", 0) == 0) pad_lines.push_back(line);
  }
  ASSERT_EQ(frame_lines.size(), kProgramFrames / 30) << m.tty();
  for (size_t i = 0; i < frame_lines.size(); ++i)
    EXPECT_EQ(frame_lines[i].rfind("f=" + std::to_string(30 * (i + 1)) + " h=", 0), 0u) << frame_lines[i];
  char last[32];
  std::snprintf(last, sizeof last, "f=%u h=%08x", kProgramFrames, end.fixed);
  EXPECT_EQ(frame_lines.back(), last);
  EXPECT_EQ(pad_lines, std::vector<std::string>{"p=0 ffff"}) << "a digital pad with nothing pressed";
}

}  // namespace state_churn_test
