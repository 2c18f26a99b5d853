// The debug server in the real program: a headless run on the bundled open
// BIOS with a disc whose program a client reads, steers and stops. Every wait
// is bounded; nothing sleeps.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_client.h"
#include "debug_process.h"
#include "debug_test_util.h"
#include "picture_client.h"
#include "support/own_program.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::apptest::kBuild;
using kelvantor::apptest::run_kelvantor;
using kelvantor::apptest::RunResult;
using kelvantor::apptest::slurp;
using kelvantor::apptest::TempTree;
using kelvantor::debugtest::ask;
using kelvantor::debugtest::debug_connect;
using kelvantor::debugtest::debug_read_all;
using kelvantor::debugtest::debug_send;
using kelvantor::debugtest::frame_after;
using kelvantor::debugtest::frame_of;
using kelvantor::debugtest::kWait;
using kelvantor::debugtest::LiveProcess;
using nlohmann::json;

// The program's pattern at 0x80180000.
std::string pattern_hex() {
  std::string hex;
  for (unsigned i = 0; i < 16; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", (0xA5 ^ (i * 17)) & 0xFF);
    hex += b;
  }
  return hex;
}

class DebugProcess : public TempTree {
 protected:
  std::vector<std::string> args(const std::string &port) const {
    return {"--headless", "--bios", (kBuild / "bios/openbios.bin").string(), "--disc",
            (kBuild / "discs/debug_probe/debug_probe.cue").string(), "--memcard-dir", (root() / "cards").string(),
            "--debug-port", port};
  }
};

TEST_F(DebugProcess, AClientReadsSteersAndStopsARun) {
  LiveProcess run(kelvantor::test::own_program_in(root()).string(), args("0"), root().string(), {{"PSX_EXIT_AFTER_MS", "120000"}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_out("kelvantor: debug server LISTENING on 127.0.0.1:", kWait)) << run.out() << run.err();
  const int port = kelvantor::debugtest::debug_port_of(run, kWait);
  ASSERT_GT(port, 0);

  // The pattern, once the program has written it.
  std::string hex;
  for (int i = 0; i < 200000 && hex != pattern_hex(); ++i) {
    const json j = ask(port, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"80180000\",\"len\":16}");
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j["id"], 2);
    hex = j["hex"];
  }
  EXPECT_EQ(hex, pattern_hex());

  // Frames go on.
  const uint64_t f0 = frame_of(port);
  EXPECT_GT(frame_after(port, f0), f0);

  // The count word in consecutive recorded frames grows by one per frame.
  EXPECT_EQ(ask(port, "{\"cmd\":\"set_snapshot\",\"id\":3,\"slot\":0,\"addr\":\"80180010\"}"),
            json::parse("{\"id\":3,\"ok\":true,\"slot\":0,\"addr\":\"0x80180010\"}"));
  const uint64_t armed = frame_of(port);
  frame_after(port, armed + 6);
  std::vector<uint32_t> counts;
  for (uint64_t f = armed + 1; f <= armed + 5; ++f) {
    const json j = ask(port, "{\"cmd\":\"read_frame_ram\",\"id\":4,\"frame\":" + std::to_string(f) +
                                 ",\"addr\":\"80180010\",\"len\":4}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    const std::string h = j["hex"];
    counts.push_back(static_cast<uint32_t>(std::stoul(h.substr(6, 2) + h.substr(4, 2) + h.substr(2, 2) + h.substr(0, 2),
                                                      nullptr, 16)));
  }
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1) << i;
  EXPECT_GT(counts.front(), 0u);

  // Registers: 32 general registers and, while the program spins, a pc in it.
  bool in_program = false;
  for (int i = 0; i < 500 && !in_program; ++i) {
    const json j = ask(port, "{\"cmd\":\"get_registers\",\"id\":5}");
    ASSERT_EQ(j["gpr"].size(), 32u);
    const uint32_t pc = static_cast<uint32_t>(std::stoul(j["pc"].get<std::string>(), nullptr, 16));
    in_program = pc >= 0x80010000u && pc < 0x80020000u;
  }
  EXPECT_TRUE(in_program);
  EXPECT_EQ(ask(port, "{\"cmd\":\"mem_words\",\"id\":6,\"addr\":\"80180000\",\"count\":1000}")["words"].size(), 256u);

  // The stepping commands are refusals, and the game goes on.
  EXPECT_EQ(ask(port, "{\"cmd\":\"pause\",\"id\":7}")["error"],
            "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
            "synthesizing a snapshot");
  EXPECT_EQ(ask(port, "{\"cmd\":\"step\",\"id\":8}")["error"],
            "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
            "synchronously");
  uint64_t f = frame_of(port);
  EXPECT_GT(frame_after(port, f), f);

  // Hostile clients: after each, frame still answers and has grown.
  std::vector<kelvantor::debugtest::DebugRawLine> hostile = kelvantor::debugtest::io_thread_lines();
  hostile.push_back({"unknown command", "{\"cmd\":\"nope\",\"id\":5}\n",
                     "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n"});
  hostile.push_back({"9,000-byte write_ram",
                     "{\"cmd\":\"write_ram\",\"addr\":\"80180000\",\"val\":\"0\",\"x\":\"" + std::string(9000, 'x') +
                         "\"}\n",
                     "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n"});
  hostile.push_back({"addr inside another member",
                     "{\"cmd\":\"write_ram\",\"id\":9,\"note\":\"\\\"addr\\\":\\\"80180000\\\"\",\"addr\":\"80180030\","
                     "\"val\":\"7\"}\n",
                     "{\"id\":9,\"ok\":true}\n"});
  for (const auto &row : hostile) {
    f = frame_of(port);
    EXPECT_EQ(debug_send(port, row.bytes), row.reply) << row.what;
    EXPECT_GT(frame_after(port, f), f) << row.what;
  }
  EXPECT_EQ(ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"80180000\",\"len\":16}")["hex"], pattern_hex());
  EXPECT_EQ(ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"80180030\"}")["hex"], "07");
  {
    // A silent client while others are served, and one that sends and
    // closes at once.
    const int silent = debug_connect(port);
    ASSERT_GE(silent, 0);
    const int hasty = debug_connect(port);
    ASSERT_GE(hasty, 0);
    ::send(hasty, "{\"cmd\":\"frame\"}\n", 16, MSG_NOSIGNAL);
    ::close(hasty);
    f = frame_of(port);
    EXPECT_GT(frame_after(port, f), f);
    ::close(silent);
  }
  {
    // 32 clients at once, each with its own id.
    std::vector<int> fds;
    for (int i = 0; i < 32; ++i) {
      const int fd = debug_connect(port);
      ASSERT_GE(fd, 0);
      const std::string line = "{\"cmd\":\"frame\",\"id\":" + std::to_string(1000 + i) + "}\n";
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    for (int i = 0; i < 32; ++i) {
      const json j = json::parse(debug_read_all(fds[i], kWait), nullptr, false);
      ::close(fds[i]);
      ASSERT_TRUE(j.is_object()) << i;
      EXPECT_EQ(j["id"], 1000 + i);
      EXPECT_EQ(j["ok"], true);
    }
  }

  // The event ring holds the VBlank raises and the interrupt deliveries.
  {
    const json tail = ask(port, "{\"cmd\":\"event_ring_tail\",\"id\":12,\"n\":4000}");
    ASSERT_TRUE(tail.is_object());
    EXPECT_GT(tail["ring"]["total"].get<uint64_t>(), 0u);
    bool vblank_raise = false, delivery = false;
    for (const json &e : tail["ring"]["events"]) {
      vblank_raise = vblank_raise || (e["kind"] == "ISTAT_RAISE" && e["detail"] == 0);
      delivery = delivery || e["kind"] == "IRQ_DELIVER";
    }
    EXPECT_TRUE(vblank_raise);
    EXPECT_TRUE(delivery);
  }

  // The flag makes the program print its line.
  EXPECT_EQ(ask(port, "{\"cmd\":\"write_ram\",\"id\":10,\"addr\":\"80180020\",\"val\":\"5A\"}"),
            json::parse("{\"id\":10,\"ok\":true}"));
  EXPECT_TRUE(run.wait_err("tty: debug flag seen\n", kWait)) << run.err();
  // It then writes a card sector, which only the exit flushes to disk.
  EXPECT_TRUE(run.wait_err("tty: card write flag=8 end=47\n", kWait)) << run.err();

  // quit answers, then the process ends through the normal exit path.
  EXPECT_EQ(debug_send(port, "{\"cmd\":\"quit\",\"id\":11}\n"), "{\"id\":11,\"ok\":true}\n");
  EXPECT_EQ(run.wait_exit(kWait), 0) << run.err();
  const json report = json::parse(slurp(root() / "psx_last_run_report.json"), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["exit_origin"], "tcp_quit");
  const std::string card = slurp(root() / "cards/card1.mcd");
  ASSERT_EQ(card.size(), 131072u);
  for (unsigned i = 0; i < 128; ++i)
    ASSERT_EQ(static_cast<uint8_t>(card[0x3F * 128 + i]), 0xC0 ^ i) << "byte " << i;
}

TEST_F(DebugProcess, WithoutThePortNothingListensAndAPortInUseIsReported) {
  std::vector<std::string> plain = args("0");
  plain.resize(plain.size() - 2);
  RunResult r = run_kelvantor(kelvantor::test::own_program_in(root()).string(), plain, root(), {{"PSX_EXIT_AFTER_MS", "300"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("debug server"), std::string::npos) << r.out;

  int blocker = -1;
  const int port = kelvantor::debugtest::occupy_free_port(&blocker);
  ASSERT_GT(port, 0);
  const std::string taken = std::to_string(port);
  r = run_kelvantor(kelvantor::test::own_program_in(root()).string(), args(taken), root(), {{"PSX_EXIT_AFTER_MS", "300"}});
  ::close(blocker);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor: debug server bind(" + taken + ") FAILED\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("LISTENING"), std::string::npos);
  EXPECT_NE(r.out.find("kelvantor: PSX_EXIT_AFTER_MS reached, exiting\n"), std::string::npos) << r.out;
}

TEST_F(DebugProcess, ClientsThatDoNotReadHoldUpNeitherTheGameNorOthers) {
  LiveProcess run(kelvantor::test::own_program_in(root()).string(), args("0"), root().string(),
                  {{"PSX_EXIT_AFTER_MS", "120000"}});
  ASSERT_TRUE(run.started());
  const int port = kelvantor::debugtest::debug_port_of(run, kWait);
  ASSERT_GT(port, 0) << run.out() << run.err();
  // Eight clients with small windows ask for all of RAM (4 MiB of reply
  // each) and read nothing for now.
  const std::string all_ram = "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"80000000\",\"len\":2097152}\n";
  std::vector<int> sleepers;
  for (int i = 0; i < 8; ++i) {
    sleepers.push_back(debug_connect(port, 4096));
    ASSERT_GE(sleepers.back(), 0);
    ASSERT_EQ(::send(sleepers.back(), all_ram.data(), all_ram.size(), MSG_NOSIGNAL), ssize_t(all_ram.size()));
  }
  // The game's frames go on and another client is answered meanwhile.
  const uint64_t f0 = frame_of(port);
  ASSERT_GT(f0, 0u);
  EXPECT_GT(frame_after(port, f0 + 30), f0 + 30);
  // And no reply was cut short: each arrives whole once its client reads.
  for (int fd : sleepers) {
    const std::string reply = debug_read_all(fd, kWait);
    ::close(fd);
    const json j = json::parse(reply, nullptr, false);
    ASSERT_TRUE(j.is_object()) << reply.size() << " bytes";
    EXPECT_EQ(j["hex"].get<std::string>().size(), 4u * 1024 * 1024);
  }
  EXPECT_EQ(debug_send(port, "{\"cmd\":\"quit\",\"id\":11}\n"), "{\"id\":11,\"ok\":true}\n");
  EXPECT_EQ(run.wait_exit(kWait), 0) << run.err();
}

}  // namespace
