// The whole-machine runs again with PSX_FORCE_INTERP=1: the switch is read
// once per process, so a second process of this test program makes the
// same runs with it set and writes what it saw; mailboxes, exit codes, TTY
// and VRAM must be the same as this process's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "support/child_process.h"
#include "support/gpu_vram_golden.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

constexpr const char *kDigestFileVar = "KELVANTOR_MACHINE_DIGESTS";
constexpr const char *kForcedLinePrefix = "forced interpreter: ";

// One line per run: how it ended, exit code, mailbox, TTY and VRAM hash.
std::string describe(const std::string &disc, const MachineHarness &m, const MachineHarness::Run &r) {
  std::ostringstream line;
  line << disc << " ended=" << r.ended << " frames=" << m.frames() << " exit=";
  if (const auto code = m.exit_code()) line << *code;
  else line << "none";
  line << " mailbox=";
  if (const auto box = m.mailbox()) {
    line << box->status << ':';
    for (uint32_t v : box->results) line << std::hex << v << std::dec << ',';
  } else {
    line << "none";
  }
  std::string tty = m.tty();
  for (char &ch : tty)
    if (ch == '\n') ch = '|';
  line << " tty=" << tty << " vram=" << std::hex << kelvantor::test::vram_region_hash(m.vram(), 0, 0, 1024, 512);
  return line.str();
}

std::vector<std::string> machine_digests() {
  std::vector<std::string> lines;
  for (const char *disc : {"machine_hello", "machine_exit", "machine_fileread"}) {
    MachineHarness m(kelvantor::test::test_disc_image(disc));
    const auto r = m.run_until_end(60'000'000);
    lines.push_back(describe(disc, m, r));
  }
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  const auto r = m.run_frames(60);
  lines.push_back(describe("machine_scene", m, r));
  return lines;
}

// Whether the runtime itself sees the switch: with it off, text that
// matches a registered compiled image may run natively; with it on, never.
int runtime_forces_interpreter() {
  MachineHarness m("");
  static std::vector<uint8_t> text(4096, 0);  // the fresh RAM at 1 MiB is zero as well
  dirty_ram_register_text_image(0x100000u, text.data(), uint32_t(text.size()));
  const int native = dirty_ram_text_native_ok(0x100000u);
  dirty_ram_forget_text_image_for_tests();
  return native ? 0 : 1;
}

// Runs in the second process only (started by the test below).
TEST(MachineForcedInterp, DISABLED_WriteDigests) {
  const char *path = std::getenv(kDigestFileVar);
  ASSERT_NE(path, nullptr) << "started by MachineForcedInterp.SameResultsAsTheDefaultRun";
  std::ofstream out(path);
  out << kForcedLinePrefix << runtime_forces_interpreter() << '\n';
  for (const auto &line : machine_digests()) out << line << '\n';
  ASSERT_TRUE(out.good());
}

TEST(MachineForcedInterp, SameResultsAsTheDefaultRun) {
  const char *switch_here = std::getenv("PSX_FORCE_INTERP");
  if (!switch_here || !switch_here[0] || switch_here[0] == '0') {
    EXPECT_EQ(runtime_forces_interpreter(), 0) << "without the switch, unchanged text may run compiled";
  }
  const std::vector<std::string> here = machine_digests();
  ASSERT_EQ(here.size(), 4u);
  EXPECT_NE(here[0].find("Hello from the disc"), std::string::npos) << here[0];

  const std::string digest_path = ::testing::TempDir() + "machine_forced_interp_" + std::to_string(getpid()) + ".txt";
  std::remove(digest_path.c_str());
  kelvantor::test::SpawnPlan plan;
  plan.program = "/proc/self/exe";
  plan.argv = {"/proc/self/exe", "--gtest_filter=MachineForcedInterp.DISABLED_WriteDigests",
               "--gtest_also_run_disabled_tests"};
  plan.env = kelvantor::test::test_environment();
  plan.env["PSX_FORCE_INTERP"] = "1";
  plan.env[kDigestFileVar] = digest_path;
  plan.out.fd = 1;
  plan.err.fd = 2;
  const pid_t child = kelvantor::test::spawn_child(plan);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forced-interpreter run failed";

  std::ifstream in(digest_path);
  std::vector<std::string> there;
  for (std::string line; std::getline(in, line);) there.push_back(line);
  std::remove(digest_path.c_str());
  ASSERT_FALSE(there.empty());
  EXPECT_EQ(there.front(), std::string(kForcedLinePrefix) + "1") << "the second process did not force the interpreter";
  there.erase(there.begin());
  EXPECT_EQ(there, here);
}

}  // namespace
