// The serial-port listings of the debug server over a port driven the way
// the guest's pad and card drivers drive it: the port state, the byte trace
// and its window, card transactions, the interrupt ring and its window, the
// hand-over ring and the arming audit.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../devices/sio_test_util.h"
#include "debug/debug_server.h"
#include "debug/sio_hooks.h"
#include "debug_test_machine.h"
#include "devices/memcard.h"
#include "devices/sio.h"

namespace {

using kelvantor::debugtest::ask_joined;
using kelvantor::debugtest::DebugMachine;
using nlohmann::json;
using sio_test::exchange;
using sio_test::exchange_byte;
using sio_test::kCtrl;
using sio_test::select_ctrl;

std::string hex2(uint8_t b) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", b);
  return s;
}

std::vector<uint8_t> write_command(uint16_t sector, uint8_t seed) {
  std::vector<uint8_t> cmd = {0x81, 0x57, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector)};
  uint8_t sum = uint8_t(sector >> 8) ^ uint8_t(sector);
  for (int i = 0; i < 128; ++i) {
    cmd.push_back(uint8_t(seed + i * 7));
    sum ^= cmd.back();
  }
  cmd.push_back(sum);
  cmd.insert(cmd.end(), 3, 0x00);
  return cmd;
}

std::vector<uint8_t> read_command(uint16_t sector) {
  std::vector<uint8_t> cmd = {0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
  cmd.insert(cmd.end(), 130, 0x00);
  return cmd;
}

class SioCommands : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("kv_sio_cmd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    memcard_set_file_ops(nullptr);
    memcard_init(dir_.string().c_str());
    sio_init();
    sio_reset_dualshock(0);
    sio_connect_pad(0);
  }
  void TearDown() override {
    sio_write(kCtrl, 0);
    // The card traffic above fed the server's card trackers (a data write
    // may still be awaited); they are the process's, so they start over.
    card_data_writes_reset();
    card_read_summary_reset();
    memcard_init_slots(nullptr, nullptr);
    std::filesystem::remove_all(dir_);
    DebugMachine::TearDown();
  }
  std::filesystem::path dir_;
};

TEST_F(SioCommands, StateReportsRegistersAndCardCounters) {
  exchange(0, read_command(3));
  sio_write(kCtrl, select_ctrl(0));
  const json j = ask_joined("sio_state");
  EXPECT_EQ(j["ok"], true);
  char ctrl[8];
  std::snprintf(ctrl, sizeof ctrl, "0x%04X", sio_peek_ctrl());
  EXPECT_EQ(j["sio_ctrl"], ctrl);
  EXPECT_EQ(j["mc_probes"], int(sio_get_mc_probe_count()));
  EXPECT_GE(j["mc_reads"].get<int>(), 1);
  EXPECT_EQ(j["mc_read_done"], int(sio_get_mc_read_done()));
  EXPECT_GE(j["tx_writes"].get<int>(), 140);
  EXPECT_EQ(j["mc_max_state"], int(sio_get_mc_max_state()));
  for (const char *k : {"sio_stat", "sio_rx", "pad_buttons", "mc_last_caller", "mc_abort_ctrl", "last_ctrl_on_tx"})
    EXPECT_TRUE(j[k].is_string()) << k;
}

TEST_F(SioCommands, TraceListsTheNewestBytesOldestFirst) {
  exchange(0, {0x01, 0x42, 0x00});
  const uint32_t total = sio_get_seq();
  json j = ask_joined("sio_trace", ",\"count\":3");
  EXPECT_EQ(j["total"], total);
  ASSERT_EQ(j["count"], 3);
  ASSERT_EQ(j["entries"].size(), 3u);
  const uint8_t sent[3] = {0x01, 0x42, 0x00};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(j["entries"][i]["seq"], total - 3 + i);
    EXPECT_EQ(j["entries"][i]["tx"], hex2(sent[i]));
  }
  EXPECT_EQ(j["entries"][2]["rx"], "0x5A");
  EXPECT_EQ(j["entries"][2]["dev_post"], 1);
  // Counts below 1 give one record; counts past the total give the total.
  j = ask_joined("sio_trace", ",\"count\":0");
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["seq"], total - 1);
  j = ask_joined("sio_trace", ",\"count\":5000000");
  EXPECT_EQ(j["count"], total);
  EXPECT_EQ(j["entries"].size(), total);
}

TEST_F(SioCommands, TraceWindowClampsToTheHeldRecords) {
  exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x01, 0x42, 0x00});
  const uint32_t total = sio_get_seq();
  ASSERT_GE(total, 8u);
  // Before 100 at seq 5 starts at the oldest record still held.
  json j = ask_joined("sio_trace_window", ",\"seq\":5,\"before\":100,\"after\":0");
  EXPECT_EQ(j["oldest"], 0);
  ASSERT_EQ(j["emitted"], 6);
  EXPECT_EQ(j["entries"][0]["seq"], j["oldest"]);
  EXPECT_EQ(j["entries"][5]["seq"], 5);
  // After below 1 ends at seq; the end never passes the newest record.
  j = ask_joined("sio_trace_window", ",\"seq\":" + std::to_string(total - 2) + ",\"before\":1,\"after\":-3");
  ASSERT_EQ(j["emitted"], 2);
  EXPECT_EQ(j["entries"][1]["seq"], total - 2);
  j = ask_joined("sio_trace_window", ",\"seq\":" + std::to_string(total - 1) + ",\"before\":0");
  ASSERT_EQ(j["emitted"], 1);
  EXPECT_EQ(j["entries"][0]["seq"], total - 1);
  j = ask_joined("sio_trace_window", ",\"seq\":" + std::to_string(total + 50));
  EXPECT_EQ(j["emitted"], 0);
  for (const char *args : {"", ",\"seq\":-1"})
    EXPECT_EQ(debug_server_run_line(std::string("{\"cmd\":\"sio_trace_window\",\"id\":3") + args + "}"),
              "{\"id\":3,\"ok\":false,\"error\":\"missing seq\"}\n");
}

TEST_F(SioCommands, CardTransactionsShowWriteReadAndTheOpenOne) {
  exchange(0, write_command(0x0040, 0x11));
  exchange(1, read_command(0x0040));
  json j = ask_joined("card_txn_dump", ",\"count\":2");
  ASSERT_EQ(j["count"], 2);
  EXPECT_EQ(j["open"], false);
  ASSERT_EQ(j["emitted"], 2);
  const json &w = j["entries"][0], &r = j["entries"][1];
  EXPECT_EQ(w["cmd"], "0x57");
  EXPECT_EQ(w["slot"], 0);
  EXPECT_EQ(w["end_reason"], "success");
  EXPECT_EQ(w["sector"], "0x0040");
  EXPECT_EQ(w["bytes"], 138);
  ASSERT_EQ(w["tx"].size(), 138u);
  EXPECT_EQ(w["tx"][6], "0x11");
  EXPECT_EQ(r["cmd"], "0x52");
  EXPECT_EQ(r["slot"], 1);
  EXPECT_EQ(r["end_reason"], "success");
  EXPECT_EQ(r["live"], false);
  EXPECT_EQ(r["rx"][139], "0x47");
  EXPECT_EQ(r["end_byte_seq"].get<uint32_t>() - r["start_byte_seq"].get<uint32_t>(), 139u);
  // A slot filter can answer fewer entries than the count shows.
  j = ask_joined("card_txn_dump", ",\"count\":2,\"slot\":1");
  EXPECT_EQ(j["count"], 2);
  ASSERT_EQ(j["emitted"], 1);
  EXPECT_EQ(j["entries"][0]["cmd"], "0x52");
  // A transaction still running is listed last with "live".
  sio_write(kCtrl, select_ctrl(0));
  exchange_byte(0x81);
  exchange_byte(0x52);
  j = ask_joined("card_txn_dump", ",\"count\":1");
  EXPECT_EQ(j["open"], true);
  ASSERT_EQ(j["emitted"], 2);
  EXPECT_EQ(j["entries"][1]["live"], true);
  EXPECT_EQ(j["entries"][1]["end_reason"], "open");
  EXPECT_EQ(ask_joined("card_txn_dump", ",\"slot\":1,\"count\":1")["emitted"], 1);
}

TEST_F(SioCommands, InterruptListingsFilterBySourceAndByteWindow) {
  exchange(0, {0x01, 0x42});
  const SioIrqRecord *ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &index);
  ASSERT_GE(total, 2u);
  const SioIrqRecord &last = ring[(index + SIO_IRQ_CAP - 1) % SIO_IRQ_CAP];
  json j = ask_joined("sio_irq_dump", ",\"count\":2");
  EXPECT_EQ(j["total"], total);
  ASSERT_EQ(j["emitted"], 2);
  EXPECT_EQ(j["entries"][1]["src"], "pad");
  EXPECT_EQ(j["entries"][1]["delay"], 170);
  EXPECT_EQ(j["entries"][1]["byte_seq"], last.byte_seq);
  EXPECT_NE(std::stoul(j["entries"][1]["i_stat_after"].get<std::string>(), nullptr, 16) & 0x80u, 0u);
  // Pad interrupts only: the card filter drops both.
  j = ask_joined("sio_irq_dump", ",\"count\":2,\"src\":1");
  EXPECT_EQ(j["shown"], 2);
  EXPECT_EQ(j["emitted"], 0);
  EXPECT_EQ(j["entries"].size(), 0u);
  j = ask_joined("sio_irq_window",
                 ",\"byte_seq\":" + std::to_string(last.byte_seq) + ",\"before\":0,\"after\":0,\"src\":2");
  EXPECT_EQ(j["available"], total);
  ASSERT_GE(j["emitted"].get<int>(), 1);
  for (const json &e : j["entries"]) EXPECT_EQ(e["byte_seq"], last.byte_seq);
  j = ask_joined("sio_irq_window", ",\"byte_seq\":" + std::to_string(last.byte_seq + 1000) + ",\"before\":1");
  EXPECT_EQ(j["emitted"], 0);
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"sio_irq_window\",\"id\":2}"),
            "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
}

TEST_F(SioCommands, HandoffRingAndArmingAudit) {
  exchange(0, {0x01, 0x42, 0x00});
  uint32_t audit[21] = {};
  sio_get_card_arm_audit(audit);
  const json a = ask_joined("sio_arm_audit");
  EXPECT_EQ(a["countdown_after_last_card"], sio_get_card_arm_countdown_after());
  const char *devices[3] = {"card", "pad", "none"};
  const char *counts[4] = {"tx_total", "armed", "no_ack", "no_ackirqen"};
  const char *regs[3] = {"ctrl_last", "stat_pre_last", "stat_post_last"};
  ASSERT_EQ(a["by_device"].size(), 3u);
  for (int d = 0; d < 3; ++d) {
    const json &dev = a["by_device"][devices[d]];
    ASSERT_EQ(dev.size(), 7u) << devices[d];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dev[counts[k]], audit[7 * d + k]) << devices[d] << counts[k];
    for (int k = 0; k < 3; ++k) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04X", audit[7 * d + 4 + k] & 0xFFFFu);
      EXPECT_EQ(dev[regs[k]], hex) << devices[d] << regs[k];
    }
  }

  exchange(0, {0x81, 0x52, 0x00});
  for (const char *args : {",\"count\":0", ",\"count\":-4"}) {
    const json j = ask_joined("card_handoff", args);
    EXPECT_EQ(j["count"], 0) << args;
    EXPECT_EQ(j["entries"].size(), 0u) << args;
  }
  const json all = ask_joined("card_handoff", ",\"count\":100000");
  EXPECT_EQ(all["armed"], 1);
  ASSERT_EQ(all["count"], std::min(all["total"].get<int>(), 256));
  ASSERT_EQ(all["entries"].size(), all["count"].get<size_t>());
  // The newest address and command bytes of the card exchange, in order.
  std::vector<std::string> tx;
  for (const json &e : all["entries"])
    if (e["kind"] == "tx") tx.push_back(e["byte"]);
  ASSERT_GE(tx.size(), 2u);
  EXPECT_EQ(tx[tx.size() - 2], "0x81");
  EXPECT_EQ(tx.back(), "0x52");
  const json two = ask_joined("card_handoff", ",\"count\":2");
  ASSERT_EQ(two["entries"].size(), 2u);
  EXPECT_EQ(two["entries"][1], all["entries"].back());
}

}  // namespace
