// The device inspection commands in process: interrupts and timers over the
// core's registers and rings, the DMA trace and hold listings over a real
// ordering-table clear, the MDEC's empty trace, and the SPU and audio
// commands over a freshly initialised SPU.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "app/title_apply.h"
#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug/reply_buffer.h"
#include "debug/sio_hooks.h"
#include "debug_test_machine.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "devices/timers.h"
#include "host/audio_update.h"
#include "host/frame_steps.h"
#include "host/mod_presentation.h"

namespace {

using kelvantor::debugtest::ask_joined;
using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class DeviceCommands : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    saved_mask_ = i_mask;
    saved_stat_ = i_stat;
  }
  void TearDown() override {
    i_mask = saved_mask_;
    i_stat = saved_stat_;
    DebugMachine::TearDown();
  }
  uint32_t saved_mask_ = 0, saved_stat_ = 0;
};

TEST_F(DeviceCommands, IrqStateShowsPendingAndStatusBits) {
  i_stat = 0x0Du;
  i_mask = 0x05u;
  cpu.cop0[12] = (1u << 0) | (1u << 10) | (1u << 22);
  json j = ask_joined("irq_state");
  EXPECT_EQ(j["i_stat"], "0x0000000D");
  EXPECT_EQ(j["pending"], "0x00000005");
  EXPECT_EQ(j["cop0_sr"], "0x00400401");
  EXPECT_EQ(j["IEc"], 1);
  EXPECT_EQ(j["IM2"], 1);
  EXPECT_EQ(j["BEV"], 1);
  cpu.cop0[12] = 1u << 10;
  j = ask_joined("irq_state");
  EXPECT_EQ(j["IEc"], 0);
  EXPECT_EQ(j["BEV"], 0);
  // Before a CPU state is bound the status register reads 0.
  debug_server_set_cpu(nullptr);
  j = ask_joined("irq_state");
  EXPECT_EQ(j["cop0_sr"], "0x00000000");
  EXPECT_EQ(j["IEc"], 0);
  EXPECT_EQ(j["IM2"], 0);
}

TEST_F(DeviceCommands, NoEventIsAwaitedWithTheMaskClear) {
  timers_init();
  timers_write(0x1F801128u, 0x10);
  timers_write(0x1F801124u, 0x0058u);
  i_mask = 0;
  const json j = ask_joined("cycles_to_next_event");
  for (const char *k : {"cycles_to_next_event", "timers", "cdrom", "dma", "sio"}) EXPECT_EQ(j[k], 4294967295u) << k;
  EXPECT_EQ(j["i_mask"], "0x00000000");
  // With the counter-2 bit enabled its deadline is the nearest one.
  i_mask = 0x40;
  const json k = ask_joined("cycles_to_next_event");
  EXPECT_LT(k["timers"].get<uint64_t>(), 4294967295u);
  EXPECT_EQ(k["cycles_to_next_event"], k["timers"]);
}

TEST_F(DeviceCommands, TimersStateListsEachChannel) {
  timers_init();
  timers_write(0x1F801128u, 0x1000);
  timers_write(0x1F801124u, 0x0258u);
  const json j = ask_joined("timers_state");
  ASSERT_EQ(j["timers"].size(), 3u);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(j["timers"][ch]["ch"], ch);
    EXPECT_EQ(j["timers"][ch]["irq_line"], 4 + ch);
  }
  EXPECT_EQ(j["timers"][2]["target"], 0x1000);
  uint32_t value = 0, target = 0, mode = 0;
  uint64_t fired = 0;
  timers_get_debug(2, &value, &target, &mode, &fired);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", mode & 0xFFFF);
  EXPECT_EQ(j["timers"][2]["mode"], hex);
  EXPECT_EQ(std::stoul(j["timers"][2]["mode"].get<std::string>(), nullptr, 16) & 0x3FFu, 0x258u);
}

TEST_F(DeviceCommands, WatchedWordStoresGiveOldAndNewRecords) {
  uint64_t before = 0;
  memory_get_d44_ring(&before);
  psx_write_word(0x80079D44u, 0x11111111u);
  psx_write_word(0x80079D44u, 0x22222222u);
  const json j = ask_joined("d44_ring");
  EXPECT_EQ(j["total"], before + 2);
  const json &e = j["entries"];
  ASSERT_GE(e.size(), 2u);
  EXPECT_LE(e.size(), 32u);
  EXPECT_EQ(e[e.size() - 2]["new"], "0x11111111");
  EXPECT_EQ(e.back()["old"], "0x11111111");
  EXPECT_EQ(e.back()["new"], "0x22222222");
  EXPECT_EQ(e.back()["seq"], before + 1);
  // Another word of RAM leaves the ring alone.
  psx_write_word(0x80079D48u, 5);
  EXPECT_EQ(ask_joined("d44_ring")["total"], before + 2);
}

TEST_F(DeviceCommands, ImaskTraceListsWritesAndFiltersBit7Clears) {
  mmio_write32(0x1F801074u, 0x081u);
  mmio_write32(0x1F801074u, 0x001u);
  json j = ask_joined("imask_trace", ",\"count\":2");
  ASSERT_EQ(j["count"], 2);
  ASSERT_EQ(j["entries"].size(), 2u);
  EXPECT_EQ(j["entries"][0]["new"], "0x081");
  EXPECT_EQ(j["entries"][0]["b7s"], 1);
  EXPECT_EQ(j["entries"][1]["old"], "0x081");
  EXPECT_EQ(j["entries"][1]["b7c"], 1);
  j = ask_joined("imask_trace", ",\"count\":2,\"only_b7c\":1");
  EXPECT_EQ(j["count"], 2);
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["new"], "0x001");
  // A window without a bit-7 clear lists nothing.
  mmio_write32(0x1F801074u, 0x003u);
  j = ask_joined("imask_trace", ",\"count\":1,\"only_b7c\":1");
  EXPECT_TRUE(j["entries"].empty());
  // The reply spans lines and ends with an empty one.
  const std::string text = debug_server_run_line("{\"cmd\":\"imask_trace\",\"id\":7,\"count\":1}");
  EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
}

TEST_F(DeviceCommands, ExceptionStatisticsNameEverySourceInBitOrder) {
  uint64_t saved[12];
  std::copy(g_exc_src_deliveries, g_exc_src_deliveries + 12, saved);
  for (int i = 0; i < 12; ++i) g_exc_src_deliveries[i] = 100 + i;
  const std::string text = debug_server_run_line("{\"cmd\":\"irq_exc_stats\",\"id\":7}");
  std::copy(saved, saved + 12, g_exc_src_deliveries);
  const json j = json::parse(text);
  const char *names[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
  size_t at = text.find("\"src\"");
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(j["src"][names[i]]["n"], 100 + i) << names[i];
    const size_t p = text.find(std::string("\"") + names[i] + "\"", at);
    ASSERT_NE(p, std::string::npos) << names[i];
    at = p;
  }
  EXPECT_EQ(j["deliveries"], g_irqctx_seq);
}

TEST_F(DeviceCommands, InterruptContextAndDispatchListingsBoundTheirWindows) {
  const json all = ask_joined("irqctx_ring", ",\"count\":0");
  EXPECT_LE(all["entries"].size(), 1u);
  EXPECT_EQ(all["emitted"].get<size_t>(), all["entries"].size());
  const json none = ask_joined("irqctx_ring", ",\"frame_lo\":4000000000");
  EXPECT_EQ(none["emitted"], 0);
  EXPECT_TRUE(none["entries"].empty());
  const json d = ask_joined("disp_ring", ",\"count\":-3");
  EXPECT_LE(d["entries"].size(), 1u);
  EXPECT_EQ(d["total"], g_disp_tail_seq);
  const json v = ask_joined("vblank_rate");
  EXPECT_EQ(v["vblank_cycles"], g_psx_vblank_cycles);
  EXPECT_TRUE(v["video_standard"] == "PAL" || v["video_standard"] == "NTSC");
}

TEST_F(DeviceCommands, StackDomainRingListsTheNewestMovesAndBoundsTheCount) {
  // Dispatches alternating between two 64 KiB stack windows: every one after
  // the first seen sp moves domain.
  cpu.gpr[31] = 0x80010100u;
  cpu.gpr[29] = 0x801FFF00u;
  fntrace_record(&cpu, 0x80020000u);
  const uint64_t before = g_spdom_seq;
  for (uint32_t i = 0; i < 600; ++i) {
    cpu.gpr[29] = (i & 1) ? 0x801FFF00u : 0x801EFF00u;
    fntrace_record(&cpu, 0x80030000u + 4 * i);
  }
  ASSERT_EQ(g_spdom_seq, before + 600);
  json j = ask_joined("sp_ring", ",\"count\":2");
  EXPECT_EQ(j["total"], g_spdom_seq);
  ASSERT_EQ(j["entries"].size(), 2u);
  EXPECT_EQ(j["entries"][0]["seq"], g_spdom_seq - 2);
  EXPECT_EQ(j["entries"][1]["seq"], g_spdom_seq - 1);
  EXPECT_EQ(j["entries"][1]["target"], "0x8003095C");
  EXPECT_EQ(j["entries"][1]["prev_sp"], "0x801EFF00");
  EXPECT_EQ(j["entries"][1]["new_sp"], "0x801FFF00");
  EXPECT_EQ(j["entries"][1]["ra"], "0x80010100");
  EXPECT_TRUE(j["entries"][1]["tcb"].is_string());
  // The ring holds 512 records; counts below 1 give one.
  j = ask_joined("sp_ring", ",\"count\":100000");
  ASSERT_EQ(j["entries"].size(), 512u);
  EXPECT_EQ(j["entries"][0]["seq"], g_spdom_seq - 512);
  j = ask_joined("sp_ring", ",\"count\":0");
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["seq"], g_spdom_seq - 1);
}

class DmaCommands : public DeviceCommands {
 protected:
  void SetUp() override {
    DeviceCommands::SetUp();
    dma_init();
  }
  // An ordering-table clear of n words ending at `end` on channel 6.
  static void ot_clear(uint32_t end, uint32_t n) {
    dma_write(0x1F8010F0u, 0x08000000u);
    dma_write(0x1F8010E0u, end);
    dma_write(0x1F8010E4u, n);
    dma_write(0x1F8010E8u, 0x11000002u);
    dma_advance(4 * n + 64);
  }
};

TEST_F(DmaCommands, TraceHoldsStartAndCompleteUntilCleared) {
  ot_clear(0x1000, 16);
  json j = ask_joined("dma_trace_dump");
  ASSERT_GE(j["total"].get<uint64_t>(), 2u);
  EXPECT_EQ(j["oldest"], 0);
  bool start = false, complete = false;
  for (const json &e : j["entries"]) {
    if (e["ch"] != 6) continue;
    if (e["kind"] == "start") {
      start = true;
      EXPECT_EQ(e["words"], 16);
      EXPECT_EQ(e["madr"], "0x00001000");
      EXPECT_EQ(e["bcr"], "0x00000010");
      // The start bit is consumed when the transfer starts.
      EXPECT_EQ(std::stoul(e["chcr"].get<std::string>(), nullptr, 16) & 0x01000002u, 0x01000002u);
    }
    if (e["kind"] == "complete") complete = true;
  }
  EXPECT_TRUE(start);
  EXPECT_TRUE(complete);
  EXPECT_EQ(j["emitted"].get<size_t>(), j["entries"].size());
  // A count of 1 lists only the newest record.
  j = ask_joined("dma_trace_dump", ",\"count\":0");
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["seq"].get<uint64_t>() + 1, j["total"].get<uint64_t>());
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"dma_trace_clear\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n");
  j = ask_joined("dma_trace_dump");
  EXPECT_EQ(j["total"], 0);
  EXPECT_EQ(j["oldest"], 0);
  EXPECT_TRUE(j["entries"].empty());
}

TEST_F(DmaCommands, StateListsSevenChannelsAndTheWalkStatistics) {
  ot_clear(0x2000, 4);
  const json j = ask_joined("dma_state");
  ASSERT_EQ(j["channels"].size(), 7u);
  for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(j["channels"][ch]["ch"], ch);
  EXPECT_EQ(j["dpcr"], "0x08000000");
  EXPECT_TRUE(j["gpu_ot"].contains("starts"));
  EXPECT_TRUE(j["gpu_ot_chcr"].contains("initiator_pc"));
  EXPECT_TRUE(j["gpu_ot_cancels"].is_array());
  // The text itself: member order and separators as the tools read them.
  const std::string text = debug_server_run_line("{\"cmd\":\"dma_state\",\"id\":3}");
  EXPECT_EQ(text.rfind("{\"id\":3,\"ok\":true,\"dpcr\":\"0x08000000\",\"dicr\":\"0x", 0), 0u) << text;
  for (const char *piece :
       {"\"channels\":[{\"ch\":0,\"madr\":\"0x", "},{\"ch\":6,\"madr\":\"0x", "\",\"active\":",
        "}],\"gpu_ot\":{\"starts\":", "},\"gpu_ot_chcr\":{\"reads_total\":", "\"},\"gpu_ot_cancels\":["})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "]}\n") << text;
}

TEST_F(DmaCommands, HoldRingAndMdecTraceAnswerTheirEmptyForms) {
  const json h = ask_joined("dma_hold_ring", ",\"frame_lo\":4000000000");
  EXPECT_EQ(h["emitted"], 0);
  EXPECT_TRUE(h["entries"].empty());
  const json s = ask_joined("dma_hold_stats");
  EXPECT_EQ(s["count"], h["total"]);
  const json m = ask_joined("mdec_trace", ",\"seq_lo\":100");
  EXPECT_EQ(m["seq_lo"], 100);
  EXPECT_EQ(m["seq_hi"], 0);
  EXPECT_TRUE(m["entries"].empty());
  EXPECT_EQ(m["emitted"], 0);
  EXPECT_EQ(ask_joined("mdec_state")["trace_total"], 0);
}

TEST_F(DmaCommands, FreezeFragmentWalksTheTraceWithoutAnId) {
  ot_clear(0x1000, 8);
  char *text = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&text, &size);
  ASSERT_GT(debug_server_freeze_dump_dma_trace_json(f, 1), 0);
  std::fclose(f);
  const json j = json::parse(std::string(text, size));
  std::free(text);
  EXPECT_FALSE(j.contains("id"));
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["addr"], "0x00000000");
  EXPECT_EQ(j["emitted"], 1);
}

TEST_F(DmaCommands, DumpBytesEqualTheFreezeFragmentsPrintedRecords) {
  // Records whose words use every hex digit and the widest sequence text the
  // ring reaches: the dump's own formatting must print what printf prints.
  for (int i = 0; i < 40; ++i) ot_clear(0x1000 + 0x40 * uint32_t(i), uint32_t(i % 7 + 1));
  const std::string dump = debug_server_run_line("{\"cmd\":\"dma_trace_dump\",\"id\":7,\"count\":64}");
  char *text = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&text, &size);
  debug_server_freeze_dump_dma_trace_json(f, 64);
  std::fclose(f);
  std::string fragment(text, size);
  std::free(text);
  // The fragment's records carry three more (zero) fields.
  const std::string zeros = "\"addr\":\"0x00000000\",\"val\":\"0x00000000\",\"mask\":\"0x00000000\",";
  for (size_t at; (at = fragment.find(zeros)) != std::string::npos;) fragment.erase(at, zeros.size());
  const size_t dump_list = dump.find("\"entries\":["), frag_list = fragment.find("\"entries\":[");
  ASSERT_NE(dump_list, std::string::npos);
  ASSERT_NE(frag_list, std::string::npos);
  EXPECT_EQ(dump.substr(dump_list), fragment.substr(frag_list) + "\n");
  EXPECT_EQ(dump.substr(0, dump_list), "{\"id\":7,\"ok\":true," + fragment.substr(1, frag_list - 1));
}

TEST(ReplyBufferText, AppendersPrintWhatPrintfPrints) {
  const uint64_t u[] = {0, 1, 9, 10, 4294967295u, 18446744073709551615ull};
  const int64_t i[] = {0, -1, 2147483647, -2147483648ll};
  const uint32_t h[] = {0, 0x0000ABCDu, 0x80000000u, 0xFFFFFFFFu, 0x0123CDEFu};
  ReplyBuffer own(4096), borrowed(4096, ReplyBuffer::Shared{});
  for (ReplyBuffer *buffer : {&own, &borrowed}) {
    ReplyBuffer &fast = *buffer;
    const bool shared = buffer == &borrowed;
    ReplyBuffer slow(4096);
    for (uint64_t v : u) {
      fast.u64(v);
      fast.lit(",");
      slow.add("%llu,", static_cast<unsigned long long>(v));
    }
    for (int64_t v : i) {
      fast.i64(v);
      fast.str(";");
      slow.add("%lld;", static_cast<long long>(v));
    }
    for (uint32_t v : h) {
      fast.hex32(v);
      fast.hex8(uint8_t(v));
      slow.add("0x%08X0x%02X", v, v & 0xFFu);
    }
    EXPECT_EQ(std::string(fast.buf, fast.len), std::string(slow.buf, slow.len)) << "shared " << shared;
    EXPECT_EQ(std::strlen(fast.buf), fast.len);
  }
}

TEST(ReplyBufferText, TextPastTheCapacityIsCutAndTheSharedStorageLendsOnce) {
  ReplyBuffer small(8);
  small.lit("0123");
  small.hex32(0xDEADBEEFu);
  small.u64(12345);
  EXPECT_EQ(std::string(small.buf), "01230xD");
  EXPECT_EQ(small.len, 7u);
  {
    ReplyBuffer first(64, ReplyBuffer::Shared{});
    first.lit("first");
    ReplyBuffer second(64, ReplyBuffer::Shared{});  // lent out: its own storage
    second.lit("second");
    EXPECT_NE(first.buf, second.buf);
    EXPECT_EQ(std::string(first.buf), "first");
    EXPECT_EQ(std::string(second.buf), "second");
  }
  ReplyBuffer big(1 << 20, ReplyBuffer::Shared{});
  ASSERT_NE(big.buf, nullptr);
  EXPECT_EQ(big.cap, size_t(1) << 20);
  EXPECT_EQ(big.buf[0], 0) << "a borrowed buffer starts empty";
}

class SpuCommands : public DeviceCommands {
 protected:
  void SetUp() override {
    DeviceCommands::SetUp();
    psx_cycle_count = 0;
    audio_trace_init();
    spu_init();
  }
};

TEST_F(SpuCommands, RamReadsHexAndStopsAtTheEndOfSoundRam) {
  uint8_t *ram = spu_get_ram_ptr();
  for (int i = 0; i < 16; ++i) ram[0x1000 + i] = uint8_t(0xA0 + i);
  json j = ask_joined("spu_ram", ",\"addr\":4096");
  EXPECT_EQ(j["addr"], "0x01000");
  EXPECT_EQ(j["len"], 16);
  EXPECT_EQ(j["hex"], "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  j = ask_joined("spu_ram", ",\"addr\":524272,\"len\":64");
  EXPECT_EQ(j["len"], 16);
  EXPECT_EQ(j["hex"].get<std::string>().size(), 32u);
  j = ask_joined("spu_ram", ",\"addr\":524288");
  EXPECT_EQ(j["len"], 0);
  EXPECT_EQ(j["hex"], "");
  j = ask_joined("spu_ram", ",\"len\":100000");
  EXPECT_EQ(j["len"], 4096);
}

TEST_F(SpuCommands, EventsListKeyOnAndRestartAfterReset) {
  json j = ask_joined("spu_events", ",\"count\":0");
  EXPECT_EQ(j["count"], 0);
  EXPECT_TRUE(j["events"].empty());
  spu_write(0x1F801DAAu, 0x8000);  // SPU on
  spu_write(0x1F801C04u, 0x1000);  // voice 0 pitch
  spu_write(0x1F801C06u, 0x0200);  // start address 0x1000
  spu_write(0x1F801D88u, 0x0001);  // key on voice 0
  spu_catch_up();
  j = ask_joined("spu_events");
  ASSERT_GE(j["count"].get<int>(), 1);
  bool keyon = false;
  for (const json &e : j["events"])
    if (e["kind"] == "KEYON" && e["v"] == 0) keyon = true;
  EXPECT_TRUE(keyon);
  // A count of 0 asks for one event: the newest.
  j = ask_joined("spu_events", ",\"count\":0");
  ASSERT_EQ(j["count"], 1);
  EXPECT_EQ(j["events"][0]["seq"].get<uint64_t>() + 1, j["total"].get<uint64_t>());
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"spu_events_reset\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n\n");
  EXPECT_EQ(ask_joined("spu_events")["total"], 0);
  spu_write(0x1F801D88u, 0x0001);
  spu_catch_up();
  j = ask_joined("spu_events");
  ASSERT_GE(j["count"].get<int>(), 1);
  EXPECT_EQ(j["events"][0]["seq"], 0);
}

TEST_F(SpuCommands, VoicesStatusAndAudioStatsHaveTheirShape) {
  const json v = ask_joined("spu_voices");
  ASSERT_EQ(v["voices"].size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(v["voices"][i]["v"], i);
  const json s = ask_joined("spu_status");
  EXPECT_TRUE(s["ctrl"].is_string());
  const json a = ask_joined("audio_stats");
  ASSERT_EQ(a["taps"].size(), 3u);
  EXPECT_EQ(a["taps"][0]["name"], "spu_out");
  EXPECT_EQ(a["taps"][1]["name"], "cd_in");
  EXPECT_EQ(a["taps"][2]["name"], "host");
  EXPECT_EQ(a["taps"][0]["rate"], 44100);
  EXPECT_TRUE(a["out"]["mode"] == "legacy-push" || a["out"]["mode"] == "bridge-pull");
  const json e = ask_joined("audio_events", ",\"count\":0");
  EXPECT_LE(e["count"].get<int>(), 1);
}

TEST_F(SpuCommands, WavDumpFailsAndWritesNoFile) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "kv_audio_wav_probe.wav";
  std::filesystem::remove(path);
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"audio_wav\",\"id\":7}"),
            "{\"id\":7,\"ok\":false,\"err\":\"missing path\"}\n");
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"audio_wav\",\"id\":7,\"path\":\"" + path.string() + "\",\"tap\":0}"),
            "{\"id\":7,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SpuCommands, TurboSinkTakesOnlyZeroOrOne) {
  const int32_t saved = g_turbo_audio_sink_enabled;
  struct Case {
    const char *args;
    int enabled;
  } cases[] = {{",\"n\":1", 1}, {",\"n\":2", 1}, {",\"n\":-1", 1}, {"", 1}, {",\"n\":0", 0}, {",\"n\":5", 0}};
  for (const Case &c : cases) {
    const std::string text =
        debug_server_run_line(std::string("{\"cmd\":\"turbo_audio_sink\",\"id\":7") + c.args + "}");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << c.args;
    EXPECT_EQ(json::parse(text)["enabled"], c.enabled) << c.args;
  }
  g_turbo_audio_sink_enabled = saved;
}

TEST_F(DeviceCommands, FixedRepliesAreExact) {
  struct Case {
    const char *line;
    const char *reply;
  } cases[] = {
      {"{\"cmd\":\"mdec_trace_clear\",\"id\":7}", "{\"id\":7,\"ok\":true}\n"},
      {"{\"cmd\":\"dma_trace_clear\",\"id\":8}", "{\"id\":8,\"ok\":true}\n"},
      {"{\"cmd\":\"spu_events_reset\",\"id\":9}", "{\"id\":9,\"ok\":true}\n\n"},
      {"{\"cmd\":\"audio_wav\",\"id\":10}", "{\"id\":10,\"ok\":false,\"err\":\"missing path\"}\n"},
      {"{\"cmd\":\"mdec_trace\",\"id\":11}",
       "{\"id\":11,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(debug_server_run_line(c.line), c.reply) << c.line;
}

TEST_F(DeviceCommands, CardReadSummaryKeepsTheFirst32Reads) {
  card_read_summary_reset();
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = uint8_t(i);
  for (int n = 0; n < 33; ++n) card_read_summary_record(n & 1, 0x52, uint16_t(n), uint8_t(0x40 + n), 128, data);
  json j = ask_joined("card_read_summary");
  EXPECT_EQ(j["count"], 32);
  EXPECT_EQ(j["cap"], 32);
  ASSERT_EQ(j["entries"].size(), 32u);
  EXPECT_EQ(j["entries"][31]["sector"], 31) << "the 33rd read is ignored";
  EXPECT_EQ(j["entries"][5]["checksum"], "0x45");
  EXPECT_EQ(j["entries"][5]["cmd"], "0x52");
  EXPECT_EQ(j["entries"][5]["data_peek"], "000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(j["entries"][5]["dest_ram"], "0x00000000");
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"card_read_summary_reset\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n\n");
  card_read_summary_record(1, 0x52, 9, 0x11, 128, data);
  j = ask_joined("card_read_summary");
  ASSERT_EQ(j["count"], 1);
  EXPECT_EQ(j["entries"][0]["seq"], 0);
  card_read_summary_reset();
}

TEST_F(DeviceCommands, DataWriteTrackerRecordsTheFirstMatchingStoreOnce) {
  card_data_writes_reset();
  EXPECT_EQ(g_debug_write_probes_armed, 0);
  // Unarmed, a store records nothing.
  psx_write_byte(0x80003000u, 0x5A);
  EXPECT_EQ(ask_joined("card_data_writes")["total_seq"], 0);
  card_data_writes_arm(0x5A, 10, 3, 1);
  EXPECT_EQ(g_debug_write_probes_armed, DEBUG_WRITE_PROBE_CARD) << "arming turns the bus's card probe on";
  EXPECT_EQ(g_card_write_probe_byte, 0x5A);
  psx_write_word(0x80004000u, 0x5A5A5A11u);  // low byte differs: still armed
  EXPECT_EQ(ask_joined("card_data_writes")["total_seq"], 0);
  psx_write_half(0x80004010u, 0x005Au);  // matches at any width
  psx_write_byte(0x80004020u, 0x5A);     // disarmed: nothing more
  EXPECT_EQ(g_debug_write_probes_armed, 0) << "the probes go off with the tracker";
  EXPECT_EQ(g_card_write_probe_byte, -1);
  json j = ask_joined("card_data_writes", ",\"count\":0");
  EXPECT_EQ(j["total_seq"], 1);
  EXPECT_EQ(j["avail"], 1);
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["addr"], "0x00004010");
  EXPECT_EQ(j["entries"][0]["width"], 2);
  EXPECT_EQ(j["entries"][0]["mc_idx"], 3);
  EXPECT_EQ(j["entries"][0]["slot"], 1);
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"card_data_writes_reset\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n\n");
  j = ask_joined("card_data_writes");
  EXPECT_EQ(j["total_seq"], 0);
  EXPECT_TRUE(j["entries"].empty());
}

TEST_F(DeviceCommands, CardCommandsEscapeThePathAndBoundTheDump) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("kv_card\"dir_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  memcard_init(dir.string().c_str());
  ASSERT_EQ(memcard_is_present(0), 1);
  const std::string text = debug_server_run_line("{\"cmd\":\"mc_status\",\"id\":7}");
  EXPECT_NE(text.find("kv_card\\\"dir_"), std::string::npos) << text;
  const json st = json::parse(text);
  EXPECT_EQ(st["slot0"]["present"], true);
  EXPECT_EQ(st["slot0"]["magic"], "MC");
  EXPECT_EQ(st["slot0"]["magic_hex"], "4D43");
  const std::string path = st["slot0"]["path"];
  EXPECT_NE(path.find("kv_card\"dir_"), std::string::npos);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 131072u);
  json j = ask_joined("card_buffer_dump", ",\"slot\":0,\"offset\":131000,\"len\":1000");
  ASSERT_EQ(j["len"], 72);
  EXPECT_EQ(j["hex"], kelvantor::debugtest::lower_hex(file, 131000));
  struct Case {
    const char *args;
    const char *error;
  } cases[] = {{",\"slot\":-1", "bad slot"},
               {",\"slot\":2", "bad slot"},
               {",\"slot\":0,\"offset\":131073", "bad offset"},
               {",\"slot\":0,\"len\":0", "bad len"},
               {",\"slot\":0,\"offset\":131072", "slot empty or read failed"}};
  for (const Case &c : cases) {
    j = ask_joined("card_buffer_dump", c.args);
    EXPECT_EQ(j["ok"], false) << c.args;
    EXPECT_EQ(j["error"], c.error) << c.args;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(DeviceCommands, EventBlockSnapshotDecodesTheKernelTable) {
  auto put = [&](uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) ram()[off + i] = uint8_t(v >> (8 * i));
  };
  put(0x120, 0x80005000u);
  put(0x124, 2 * 28);
  for (uint32_t b = 0; b < 2; ++b)
    for (uint32_t k = 0; k < 5; ++k) put(0x5000 + 28 * b + 4 * k, 0x100 * (b + 1) + k);
  put(0x7514, 7);
  cpu.gpr[4] = 0xA0;
  json j = ask_joined("evcb_snapshot");
  const json &s = j["snapshot"];
  EXPECT_EQ(s["evcb_base"], "0x80005000");
  EXPECT_EQ(s["entry_count"], 2);
  EXPECT_EQ(s["counter_7514"], 7);
  EXPECT_EQ(s["a0"], "0x000000A0");
  EXPECT_EQ(s["seq"], 18446744073709551615ull);
  ASSERT_EQ(s["entries"].size(), 2u);
  EXPECT_EQ(s["entries"][1]["class"], "0x00000200");
  EXPECT_EQ(s["entries"][1]["fhandler"], "0x00000204");
  // A table of 20 bytes holds no block.
  put(0x124, 20);
  j = ask_joined("evcb_snapshot");
  EXPECT_EQ(j["snapshot"]["entry_count"], 0);
  EXPECT_TRUE(j["snapshot"]["entries"].empty());
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(ask_joined("evcb_snapshot")["error"], "no cpu ptr");
}

TEST_F(DeviceCommands, SerialFixedRepliesAreExact) {
  struct Case {
    const char *line;
    const char *reply;
  } cases[] = {
      {"{\"cmd\":\"sio_burst_stats\",\"id\":1}",
       "{\"id\":1,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
       "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n\n"},
      {"{\"cmd\":\"chain_trace\",\"id\":2,\"count\":5}",
       "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"sio_pc_trace\",\"id\":3}", "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"sio_pc_window\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {"{\"cmd\":\"sio_pc_window\",\"id\":5,\"byte_seq\":9}",
       "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":9,\"entries\":[],\"emitted\":0}\n"},
      {"{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":6}",
       "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"sio_ctrl_reg_window\",\"id\":7,\"byte_seq\":-2}",
       "{\"id\":7,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {"{\"cmd\":\"sio_ctrl_reg_clear\",\"id\":8}", "{\"id\":8,\"ok\":true}\n"},
      {"{\"cmd\":\"card_trace_dump\",\"id\":9,\"count\":100000,\"addr_lo\":16}",
       "{\"id\":9,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n"},
      {"{\"cmd\":\"card_trace_dump\",\"id\":10}",
       "{\"id\":10,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"evcb_walk_dump\",\"id\":11}", "{\"id\":11,\"ok\":false,\"error\":\"evcb ring not allocated\"}\n"},
      {"{\"cmd\":\"evcb_walk_stats\",\"id\":12}",
       "{\"id\":12,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,\"pending_active\":0,"
       "\"ring_cap\":4096,\"max_entries\":32}\n"},
      {"{\"cmd\":\"card_mgr_trace\",\"id\":13}", "{\"id\":13,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"card_mgr_clear\",\"id\":14}", "{\"id\":14,\"ok\":true}\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(debug_server_run_line(c.line), c.reply) << c.line;
}

TEST_F(DeviceCommands, MovieStateNamesTheSkipSettingsAndTheConfigPath) {
  const std::string saved_path = g_active_config_path;
  const int32_t saved_skip = g_auto_skip_fmv, saved_hold = g_fmv_skip_no_xa_hold;
  const uint32_t saved_table = g_fmv_skip_total_table, saved_movie = g_fmv_skip_movie_id;
  g_active_config_path = "/cfg/ti\"tle\\x.toml";
  g_auto_skip_fmv = 1;
  g_fmv_skip_no_xa_hold = 6;
  g_fmv_skip_total_table = 0x80012340u;
  g_fmv_skip_movie_id = 0x8001ABCDu;
  sio_set_pad_state(0xFFEFu);
  json j = ask_joined("fmv_state");
  EXPECT_EQ(j["config_path"], "/cfg/ti\"tle\\x.toml");
  EXPECT_EQ(j["auto_skip_fmv"], 1);
  EXPECT_EQ(j["fmv_skip_no_xa_hold"], 6);
  EXPECT_EQ(j["fmv_skip_total_table"], "0x80012340");
  EXPECT_EQ(j["fmv_skip_movie_id"], "0x8001ABCD");
  EXPECT_EQ(j["mdec_decode_count"], mdec_get_decode_count());
  EXPECT_EQ(j["cd_dataready_fires"], cdrom_get_dataready_fires());
  EXPECT_EQ(j["cd_irq_delivered"], g_cdrom_deliver_count);
  EXPECT_EQ(j["xa_stream_active"], cdrom_xa_stream_active());
  EXPECT_EQ(j["pad1"], "0xFFEF");
  for (const char *k : {"mdec_decode_macroblocks", "mdec_dma_out_words"}) EXPECT_TRUE(j[k].is_number()) << k;
  g_active_config_path.clear();
  EXPECT_EQ(ask_joined("fmv_state")["config_path"], "(null)");
  g_active_config_path = saved_path;
  g_auto_skip_fmv = saved_skip;
  g_fmv_skip_no_xa_hold = saved_hold;
  g_fmv_skip_total_table = saved_table;
  g_fmv_skip_movie_id = saved_movie;
  sio_set_pad_state(0xFFFFu);
}

}  // namespace
