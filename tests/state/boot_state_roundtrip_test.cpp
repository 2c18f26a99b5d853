// Whole-machine snapshots on the open BIOS machine: a snapshot taken at a
// safe point and loaded back (into the running machine or a freshly booted
// one) continues exactly as the uninterrupted run did, frame by frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"
#include "state/state_machine_support.h"

namespace {

using kelvantor::test::MachineHarness;
using kelvantor::test::test_disc_image;
namespace st = kelvantor::test::state;

// One form taken at frame 120 of the uninterrupted run, loaded into that
// running machine and into a freshly booted one: both follow the
// uninterrupted run's digests frame by frame. One case per form keeps each
// within its time limit on a loaded machine.
void round_trip(const std::string &form) {
  const std::string disc = test_disc_image(st::kChurnDisc);
  ASSERT_FALSE(disc.empty());
  st::Forms forms;
  std::vector<std::string> reference;
  std::vector<uint8_t> bytes;
  {
    MachineHarness m(disc);
    m.run_frames(st::kSnapshotFrame);
    ASSERT_TRUE(st::run_to_safe_point(m)) << m.tty();
    forms = st::take_all_forms(m);
    for (const auto &[name, b] : forms.buffers())
      if (name == form) bytes = b;
    ASSERT_FALSE(bytes.empty());
    reference = st::frame_digests(m, st::kFramesAfter);
    ASSERT_EQ(reference.size(), st::kFramesAfter);
    ASSERT_TRUE(st::load_form(m, form, bytes, forms.file));
    EXPECT_EQ(st::frame_digests(m, st::kFramesAfter), reference) << "into the running machine";
  }
  MachineHarness fresh(disc);
  fresh.run_frames(2);
  ASSERT_TRUE(st::load_form(fresh, form, bytes, forms.file));
  EXPECT_EQ(st::frame_digests(fresh, st::kFramesAfter), reference) << "into a freshly booted machine";
}

TEST(BootStateRoundTrip, FileForm) { round_trip("file"); }
TEST(BootStateRoundTrip, CompressedBufferForm) { round_trip("compressed"); }
TEST(BootStateRoundTrip, RawBufferForm) { round_trip("raw"); }
TEST(BootStateRoundTrip, ReusedCaptureBufferForm) { round_trip("capture"); }

}  // namespace

namespace {

// Hard instants: the machine is stopped at a safe point, a device is put
// into a delicate state, and a raw snapshot loaded back into the running
// machine runs on to the uninterrupted run's digest, frame by frame.
struct HardInstant {
  const char *what;
  std::function<void()> set_up;
  std::function<void()> tear_down;
};

const std::vector<HardInstant> &hard_instants() {
  static const std::vector<HardInstant> rows = {
      {"a VRAM upload half sent",
       [] {
         for (uint32_t w : {0xA0000000u, (300u << 16) | 700u, (2u << 16) | 8u, 0x11112222u, 0x33334444u})
           gpu_write_gp0(w);
       },
       [] {}},
      {"a CD-ROM Init with its first answer unacknowledged and the second pending",
       [] {
         cdrom_write(0x1F801800u, 0);
         cdrom_write(0x1F801801u, 0x0A);
       },
       [] {}},
      {"root counter 2 one cycle before its target",
       [] {
         timers_write(0x1F801128u, 0x1234);     // target
         timers_write(0x1F801124u, 0x0058);     // reset at target, IRQ at target, repeat
         timers_write(0x1F801120u, 0x1233);     // value
       },
       [] {}},
      {"guest cycle scale 2 (section 19)", [] { psx_guest_cycle_scale_set(2); },
       [] { psx_guest_cycle_scale_set(1); }},
      {"a GPU DMA list walk in flight",
       [] {
         // With draw timing on, 64 chained fill packets: the walk waits for
         // the GPU after each and is still running at the snapshot.
         gpu_set_draw_timing(1);
         uint8_t *ram = memory_get_ram_ptr();
         constexpr uint32_t kBase = 0x1E0000u;
         for (uint32_t i = 0; i < 64; ++i) {
           const uint32_t at = kBase + 16 * i;
           const uint32_t next = i == 63 ? 0xFFFFFFu : at + 16;
           const uint32_t words[4] = {(3u << 24) | next, 0x02000000u | (i * 0x030201u), (448u << 16) | 960u,
                                      (64u << 16) | 64u};
           std::memcpy(ram + at, words, sizeof words);
         }
         gpu_write_gp1(0x04000002u);  // DMA direction: CPU to GP0
         dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | 0x800u);
         dma_write(0x1F8010A0u, kBase);
         dma_write(0x1F8010A8u, 0x01000401u);  // start, linked list, from RAM
         ASSERT_NE(dma_read(0x1F8010A8u) & 0x01000000u, 0u) << "the walk is still running";
       },
       [] { gpu_set_draw_timing(0); }},
      {"a memory card sector half sent",
       [] {
         // Port 1 selected, a sector write sent up to half its data, each
         // byte paced through and acknowledged as the card driver does.
         constexpr uint32_t kData = 0x1F801040u, kCtrl = 0x1F80104Au;
         static st::TempDir cards;  // the machine's two cards, fresh files
         memcard_init(cards.path.c_str());
         ASSERT_TRUE(memcard_is_present(0));
         std::vector<uint8_t> bytes = {0x81, 0x57, 0x00, 0x00, 0x00, 0x05};
         for (uint32_t i = 0; i < 64; ++i) bytes.push_back(uint8_t(0x40 + i));
         sio_write(kCtrl, 0x1003);
         for (uint8_t b : bytes) {
           sio_write(kData, b);
           sio_advance(1088 + 170);
           sio_read(kData);
           sio_write(kCtrl, uint16_t(sio_peek_ctrl() | 0x0010));
         }
         ASSERT_TRUE(sio_card_protocol_active()) << "the card is mid-sector";
         // The bytes went through outside guest time: the interrupt check
         // sees their progress now, as it would after the last byte.
         interrupts_take_sio_progress_marks();
       },
       [] { memcard_init(nullptr); }},
      {"MDEC output half read",
       [] {
         mdec_write(0x1F801824u, 0x80000000u);  // reset
         mdec_write(0x1F801820u, 0x28000001u);  // decode one word, 8-bit monochrome
         mdec_write(0x1F801820u, 0xFE000400u);  // one block: DC 0 at scale 1, then its end
         for (int i = 0; i < 8; ++i) mdec_read(0x1F801820u);
         ASSERT_TRUE(mdec_dma_read_ready()) << "half the block is still to read";
       },
       [] {}},
  };
  return rows;
}

class BootStateHardInstant : public ::testing::TestWithParam<size_t> {};

TEST_P(BootStateHardInstant, ResumesExactly) {
  const HardInstant &row = hard_instants()[GetParam()];
  SCOPED_TRACE(row.what);
  MachineHarness m(test_disc_image(st::kChurnDisc));
  m.run_frames(20);
  ASSERT_TRUE(st::run_to_safe_point(m));
  row.set_up();
  CPUState cpu = st::at_boundary(m);
  uint8_t *data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(boot_state_save_buffer_raw(&cpu, st::bios_checksum(), st::kEntry, &data, &size));
  const std::vector<uint8_t> snapshot = st::adopt(data, size);
  const std::vector<std::string> reference = st::frame_digests(m, 20);
  ASSERT_EQ(reference.size(), 20u);
  ASSERT_TRUE(st::load_form(m, "raw", snapshot, ""));
  EXPECT_EQ(st::frame_digests(m, 20), reference);
  row.tear_down();
}

INSTANTIATE_TEST_SUITE_P(Rows, BootStateHardInstant, ::testing::Range<size_t>(0, hard_instants().size()));

}  // namespace

namespace {

// Run only as the child of FileLoadsInAChildProcess: boots a fresh machine,
// loads the file named by KV_STATE_CHILD_FILE and prints the machine digest
// after KV_STATE_CHILD_FRAMES frames.
TEST(BootStateRoundTrip, DISABLED_ChildLoadsTheFile) {
  const char *file = std::getenv("KV_STATE_CHILD_FILE");
  const char *frames = std::getenv("KV_STATE_CHILD_FRAMES");
  ASSERT_TRUE(file && frames);
  MachineHarness m(test_disc_image(st::kChurnDisc));
  m.run_frames(2);
  ASSERT_TRUE(st::load_form(m, "file", {}, file));
  const auto digests = st::frame_digests(m, std::strtoull(frames, nullptr, 10));
  ASSERT_FALSE(digests.empty());
  std::printf("child digest=%s\n", digests.back().c_str());
}

// Runs this test program again as a child process (an argument vector, no
// shell) and returns what it printed.
std::string run_child(const std::string &file, uint64_t frames, const std::string &out_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    setenv("KV_STATE_CHILD_FILE", file.c_str(), 1);
    setenv("KV_STATE_CHILD_FRAMES", std::to_string(frames).c_str(), 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) _exit(127);
    self[n] = '\0';
    char filter[] = "--gtest_filter=BootStateRoundTrip.DISABLED_ChildLoadsTheFile";
    char disabled[] = "--gtest_also_run_disabled_tests";
    char *argv[] = {self, filter, disabled, nullptr};
    execv(self, argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<uint8_t> bytes = st::read_bytes(out_path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(BootStateRoundTrip, FileLoadsInAChildProcess) {
  constexpr uint64_t kFrames = 30;
  st::Forms forms;
  std::string expected;
  {
    MachineHarness m(test_disc_image(st::kChurnDisc));
    m.run_frames(40);
    ASSERT_TRUE(st::run_to_safe_point(m));
    forms = st::take_all_forms(m);
    const auto digests = st::frame_digests(m, kFrames);
    ASSERT_EQ(digests.size(), kFrames);
    expected = digests.back();
  }
  const std::string out = run_child(forms.file, kFrames, forms.dir->path + "/child.txt");
  EXPECT_NE(out.find("child digest=" + expected + "\n"), std::string::npos) << out;
}

}  // namespace
