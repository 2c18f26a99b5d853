// The device inspection commands over the device guests of tests/guest on
// the open BIOS, booted from generated discs. Programs that take no
// arguments run in the real program (headless, debug server on a free port);
// those whose arguments the host plants run on the whole machine, the
// arguments written at the program's entry. Replies spread over several
// lines are joined before parsing. Every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "app/app_fixture.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_turbo.h"
#include "core/interpreter.h"
#include "devices/source_gpu_runtime.h"
#include "core/memory.h"
#include "debug/server_commands.h"
#include "debug_process.h"
#include "debug_test_util.h"
#include "debug_test_machine.h"
#include "devices/memcard.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "picture_client.h"
#include "support/machine_harness.h"
#include "support/mdec_encoder.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::apptest::kBuild;
using kelvantor::apptest::TempTree;
using kelvantor::debugtest::debug_send;
using kelvantor::debugtest::frame_after;
using kelvantor::debugtest::frame_of;
using kelvantor::debugtest::hex_of;
using kelvantor::debugtest::kWait;
using kelvantor::debugtest::LiveProcess;
using kelvantor::debugtest::start_disc_process;
using kelvantor::test::MachineHarness;
using nlohmann::json;

// A reply of one or more lines, joined and parsed (null when it is not JSON).
json joined(const std::string &text) {
  std::string line;
  for (char c : text)
    if (c != '\n') line += c;
  return json::parse(line, nullptr, false);
}

// ---------------------------------------------------------------------------
// The real program.

class DeviceGuestProcess : public TempTree {
 protected:
  int start(const std::string &disc) {
    return start_disc_process(run_, kBuild.string(), disc, root().string(), {{"PSX_EXIT_AFTER_MS", "120000"}}, kWait);
  }
  json ask(int port, const std::string &line) { return joined(debug_send(port, line + "\n")); }
  // Asks `line` once per frame until `done` holds (at most 600 frames);
  // answers the last reply.
  json ask_until(int port, const std::string &line, const std::function<bool(const json &)> &done) {
    json j;
    for (int i = 0; i < 600; ++i) {
      j = ask(port, line);
      if (j.is_object() && done(j)) break;
      frame_after(port, frame_of(port));
    }
    return j;
  }
  void stop(int port) {
    debug_send(port, "{\"cmd\":\"quit\",\"id\":99}\n");
    EXPECT_EQ(run_->wait_exit(kWait), 0);
  }
  std::unique_ptr<LiveProcess> run_;
};

TEST_F(DeviceGuestProcess, OrderingTableTransfersAreTracedHeldAndCleared) {
  const int port = start("dev_dma_ordering_table_live");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  const json state = ask_until(port, "{\"cmd\":\"dma_state\",\"id\":1}",
                               [](const json &j) { return j["gpu_ot"]["completes"].get<uint64_t>() >= 1; });
  ASSERT_EQ(state["channels"].size(), 7u) << state.dump();
  for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(state["channels"][ch]["ch"], ch);
  EXPECT_GE(state["gpu_ot"]["starts"].get<uint64_t>(), 1u);

  const json trace = ask(port, "{\"cmd\":\"dma_trace_dump\",\"id\":2,\"count\":16384}");
  ASSERT_TRUE(trace.is_object());
  // Channel 6 clears the table, channel 2 walks it: each has a start and a
  // completion, with the registers the program wrote.
  std::map<std::string, int> seen;
  for (const json &e : trace["entries"]) {
    const int ch = e["ch"].get<int>();
    if (ch != 6 && ch != 2) continue;
    const std::string kind = e["kind"];
    seen[std::to_string(ch) + kind] += 1;
    if (kind != "start") continue;
    if (ch == 6) {
      EXPECT_EQ(e["bcr"], "0x00000010") << "16 table entries";
      // The start bit is consumed when the transfer starts; the trigger too.
      EXPECT_EQ(hex_of(e["chcr"]) & 0x01000002u, 0x01000002u) << e.dump();
      EXPECT_EQ(e["words"], 16);
    } else {
      EXPECT_EQ(hex_of(e["chcr"]) & 0x01000401u, 0x01000401u) << "linked-list mode, started";
    }
    EXPECT_EQ(hex_of(e["madr"]) & 0xFF000000u, 0u) << e.dump();
  }
  for (const char *want : {"6start", "6complete", "2start", "2complete"}) EXPECT_GE(seen[want], 1) << want;
  EXPECT_EQ(trace["emitted"].get<size_t>(), trace["entries"].size());

  const json hold = ask(port, "{\"cmd\":\"dma_hold_stats\",\"id\":3}");
  EXPECT_GE(hold["count"].get<uint64_t>(), 1u) << hold.dump();
  EXPECT_EQ(debug_send(port, "{\"cmd\":\"dma_trace_clear\",\"id\":4}\n"), "{\"id\":4,\"ok\":true}\n");
  const json cleared = ask(port, "{\"cmd\":\"dma_trace_dump\",\"id\":5}");
  EXPECT_EQ(cleared["total"], 0);
  EXPECT_TRUE(cleared["entries"].empty());
  stop(port);
}

TEST_F(DeviceGuestProcess, TimersStateShowsCounterTwosModeAndTarget) {
  const int port = start("dev_timers_irq_live");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  const json t = ask_until(port, "{\"cmd\":\"timers_state\",\"id\":1}",
                           [](const json &j) { return j["timers"][2]["target"] == 0x1000; });
  ASSERT_EQ(t["timers"].size(), 3u) << t.dump();
  const json &c2 = t["timers"][2];
  EXPECT_EQ(c2["ch"], 2);
  EXPECT_EQ(c2["target"], 0x1000);
  // The program's mode bits (reset at target, interrupt at target, repeat,
  // clock / 8); the reached flags above them are the counter's own.
  EXPECT_EQ(hex_of(c2["mode"]) & 0x3FFu, 0x258u) << c2.dump();
  EXPECT_LT(c2["counter"].get<uint32_t>(), 0x1000u) << "the counter resets at its target";
  stop(port);
}

TEST_F(DeviceGuestProcess, TwoStoresToTheWatchedWordGiveTwoRecords) {
  const int port = start("dev_d44_store");
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  const json ring =
      ask_until(port, "{\"cmd\":\"d44_ring\",\"id\":1}", [](const json &j) { return j["total"] == 2; });
  ASSERT_EQ(ring["total"], 2) << ring.dump();
  ASSERT_EQ(ring["entries"].size(), 2u);
  EXPECT_EQ(ring["entries"][0]["old"], "0x00000000");
  EXPECT_EQ(ring["entries"][0]["new"], "0x11111111");
  EXPECT_EQ(ring["entries"][1]["old"], "0x11111111");
  EXPECT_EQ(ring["entries"][1]["new"], "0x22222222");
  EXPECT_NE(ring["entries"][0]["store_pc"], ring["entries"][1]["store_pc"]) << "two store sites";
  EXPECT_EQ(ring["entries"][1]["dma_depth"], 0);
  stop(port);
}

// ---------------------------------------------------------------------------
// The whole machine, with arguments planted at the program's entry.

// Words written into RAM when the program reaches its entry: the arguments
// at 0x80001400 and any data they point at.
struct Plant {
  uint32_t entry = 0;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> blocks;
  bool done = false;
};
Plant g_plant;

void plant_at_entry(CPUState *, uint32_t pc, uint64_t) {
  if (g_plant.done || pc != g_plant.entry) return;
  for (const auto &[address, words] : g_plant.blocks)
    for (size_t i = 0; i < words.size(); ++i)
      for (int b = 0; b < 4; ++b)
        memory_get_ram_ptr()[(address & 0x1FFFFFu) + 4 * i + size_t(b)] = uint8_t(words[i] >> (8 * b));
  g_plant.done = true;
}

uint32_t entry_pc(const std::string &guest) {
  std::ifstream in(kBuild / "guest" / (guest + ".exe"), std::ios::binary);
  uint8_t h[0x14] = {};
  in.read(reinterpret_cast<char *>(h), sizeof h);
  return in ? h[0x10] | h[0x11] << 8 | h[0x12] << 16 | uint32_t(h[0x13]) << 24 : 0;
}

json disc_description(const std::string &disc) {
  std::ifstream in(kBuild / "discs" / disc / (disc + ".json"));
  return json::parse(in, nullptr, false);
}

class DeviceGuestMachine : public ::testing::Test {
 protected:
  void TearDown() override {
    g_psx_cpu_step_boundary_callback = nullptr;
    g_plant = Plant{};
  }
  // Runs `guest`'s disc image with `args` until the program ends; its
  // mailbox status (-1 when it left none).
  static int64_t run_with(MachineHarness &m, const std::string &guest, std::vector<uint32_t> args,
                          std::vector<std::pair<uint32_t, std::vector<uint32_t>>> data = {}) {
    data.emplace_back(0x80001400u, std::move(args));
    g_plant = Plant{entry_pc(guest), std::move(data), false};
    EXPECT_NE(g_plant.entry, 0u);
    g_psx_cpu_step_boundary_callback = plant_at_entry;
    const auto r = m.run_until_end(2'000'000'000ull);
    g_psx_cpu_step_boundary_callback = nullptr;
    EXPECT_TRUE(g_plant.done) << "the program never reached its entry";
    EXPECT_TRUE(r.ended) << m.tty();
    const auto box = m.mailbox();
    return box ? int64_t(box->status) : -1;
  }
  static json ask(const std::string &name, const std::string &args = "") {
    return joined(debug_server_run_line("{\"cmd\":\"" + name + "\",\"id\":7" + args + "}"));
  }
};

// The stamp of LBA n over a sector's user data: "LBA:" and n little-endian,
// repeated.
std::string stamp_hex(uint32_t lba, size_t bytes) {
  std::string unit = "4c42413a";
  char b[9];
  std::snprintf(b, sizeof b, "%02x%02x%02x%02x", lba & 0xFF, lba >> 8 & 0xFF, lba >> 16 & 0xFF, lba >> 24);
  unit += b;
  std::string out;
  while (out.size() < 2 * bytes) out += unit;
  return out.substr(0, 2 * bytes);
}

std::string bcd(uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", (v / 10) << 4 | v % 10);
  return b;
}

TEST_F(DeviceGuestMachine, CdromReadIsTracedOverTheCueSheetAndItsChd) {
  const json disc = disc_description("dev_cdrom_read");
  ASSERT_TRUE(disc.is_object());
  ASSERT_TRUE(disc["chd"].is_string()) << "the disc has a CHD twin";
  const uint32_t total = disc["total_sectors"];
  const uint32_t lba = total - 32;  // inside the stamped fill
  const fs::path dir = kBuild / "discs" / "dev_cdrom_read";
  for (const std::string image : {disc["image"].get<std::string>(), disc["chd"].get<std::string>()}) {
    SCOPED_TRACE(image);
    MachineHarness m((dir / image).string());
    ASSERT_TRUE(m.has_disc());
    // DMA, 2048-byte sectors at double speed.
    ASSERT_EQ(run_with(m, "cdrom_read", {lba, 0, 0x80}), 0) << m.tty();

    // The program's commands, after the BIOS's own loading: Init, Setmode,
    // Setloc with the BCD address, ReadN and Pause. The listing is newest
    // first; the program's run is what follows the newest Init.
    const json cmds = ask("cdrom_command_history", ",\"count\":8192");
    ASSERT_TRUE(cmds.is_object());
    std::vector<json> program;
    for (const json &e : cmds["entries"]) {
      if (e["kind"] != "exec") continue;
      program.insert(program.begin(), e);
      if (e["cmd"] == "0x0A") break;
    }
    std::vector<std::string> order;
    for (const json &e : program) order.push_back(e["cmd"]);
    ASSERT_EQ(order, (std::vector<std::string>{"0x0A", "0x0E", "0x02", "0x06", "0x09"}));
    const uint32_t at = lba + 150;
    EXPECT_EQ(program[1]["params"], json::array({"0x80"}));
    EXPECT_EQ(program[2]["params"], json::array({bcd(at / 75 / 60), bcd(at / 75 % 60), bcd(at % 75)}));
    EXPECT_EQ(program[3]["params"], json::array());

    // The sector history filtered by LBA holds only that sector.
    const json one = ask("cdrom_sector_history", ",\"lba\":" + std::to_string(lba + 3));
    ASSERT_GE(one["entries"].size(), 1u) << one.dump();
    for (const json &e : one["entries"]) EXPECT_EQ(e["lba"], lba + 3);

    // The last sector read is the sixteenth, its data the LBA's stamp.
    const json dump = ask("cdrom_sector_dump", ",\"offset\":0,\"len\":16");
    EXPECT_EQ(dump["last"]["lba"], lba + 15) << dump.dump();
    EXPECT_EQ(dump["len"], 16);
    EXPECT_EQ(dump["hex"], stamp_hex(lba + 15, 16));

    // Channel 3 moved 512 words for each sector.
    const json dma = ask("dma_cdrom_history", ",\"count\":4096");
    int full = 0;
    for (const json &e : dma["entries"]) full += e["moved_words"] == 512;
    EXPECT_EQ(full, 16) << dma["entries"].size();

    // The read log: one record per sector with the Setloc target, each into
    // the next 2048 bytes of the program's buffer.
    const json log = ask("cd_read_log", ",\"tail\":16");
    ASSERT_EQ(log["count"], 16) << log.dump();
    for (size_t i = 0; i < 16; ++i) {
      const json &e = log["entries"][i];
      EXPECT_EQ(e["lba"], lba);
      EXPECT_EQ(e["size"], 2048);
      EXPECT_EQ(hex_of(e["dest"]), hex_of(log["entries"][0]["dest"]) + 2048 * i);
    }

    // The turbo-load rate is capped at 4096 sectors per frame.
    const int before = cdrom_get_instant_rate();
    EXPECT_EQ(ask("cdrom_instant_rate", ",\"n\":100000")["instant_max_per_frame"], 4096);
    cdrom_set_instant_rate(before);
  }
}

TEST_F(DeviceGuestMachine, CardWriteAndReadAreSeenThroughACardFolderWithAQuote) {
  const fs::path dir = fs::temp_directory_path() / ("kv_dev\"cards_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    MachineHarness m(kelvantor::test::test_disc_image("dev_sio_card"));
    memcard_set_file_ops(nullptr);
    memcard_init(dir.string().c_str());
    debug_server_set_cpu(&m.cpu());
    debug_server_run_line("{\"cmd\":\"card_read_summary_reset\",\"id\":1}");
    debug_server_run_line("{\"cmd\":\"card_data_writes_reset\",\"id\":1}");
    constexpr uint32_t kSector = 0x3F0, kSeed = 9;
    ASSERT_EQ(run_with(m, "sio_card", {kSector, kSeed}), 0) << m.tty();

    const std::string status = debug_server_run_line("{\"cmd\":\"mc_status\",\"id\":2}");
    const json st = joined(status);
    ASSERT_TRUE(st.is_object()) << status;
    EXPECT_NE(status.find("kv_dev\\\"cards_"), std::string::npos) << "the quote is escaped";
    const std::string path = st["slot0"]["path"];
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 131072u) << path;

    // One read, with the checksum the program computed.
    const json reads = ask("card_read_summary");
    ASSERT_EQ(reads["count"], 1) << reads.dump();
    const auto box = m.mailbox();
    ASSERT_TRUE(box && box->results.size() == 5);
    const json &r = reads["entries"][0];
    EXPECT_EQ(r["sector"], kSector) << r.dump();
    EXPECT_EQ(hex_of(r["checksum"]), box->results[2]) << r.dump();

    // The tracker arms at every data-phase read of the data register, with
    // the byte just read: first the sector's low byte (read once the card is
    // in its data step), then the first data byte, stored right after it.
    const json writes = ask("card_data_writes", ",\"count\":4096");
    ASSERT_GE(writes["entries"].size(), 2u) << writes.dump();
    const json &lsb = writes["entries"][0], &data0 = writes["entries"][1];
    EXPECT_EQ(lsb["value"], "0x000000F0") << lsb.dump();
    EXPECT_EQ(data0["value"], "0x0000003F") << data0.dump();
    EXPECT_EQ(data0["mc_state"], 10);
    const uint32_t at = hex_of(data0["addr"]);
    ASSERT_LT(at, 0x200000u);
    EXPECT_EQ(at, hex_of(lsb["addr"]) + 1);
    EXPECT_EQ(memory_get_ram_ptr()[at], uint8_t(kSeed * 7u)) << "the first data byte";

    // The buffer's tail equals the card file; bad arguments are refused.
    const json tail = ask("card_buffer_dump", ",\"slot\":0,\"offset\":131000,\"len\":1000");
    ASSERT_EQ(tail["len"], 72) << tail.dump();
    EXPECT_EQ(tail["hex"], kelvantor::debugtest::lower_hex(file, 131000));
    EXPECT_EQ(ask("card_buffer_dump", ",\"slot\":-1")["error"], "bad slot");
    EXPECT_EQ(ask("card_buffer_dump", ",\"slot\":0,\"len\":0")["error"], "bad len");

    // The write (57h) and the read (52h), both closed with success.
    const json txns = ask("card_txn_dump");
    std::vector<std::string> closed;
    for (const json &t : txns["entries"])
      if (t["end_reason"] == "success") closed.push_back(t["cmd"]);
    EXPECT_EQ(closed, (std::vector<std::string>{"0x57", "0x52"})) << txns.dump();

    // A window reaching before the oldest record starts at the oldest.
    const json window = ask("sio_trace_window", ",\"seq\":5,\"before\":100,\"after\":3");
    ASSERT_FALSE(window["entries"].empty()) << window.dump();
    EXPECT_EQ(window["entries"][0]["seq"], window["oldest"]);

    // The open BIOS's event table: base and size at 0x120/0x124.
    const json ev = ask("evcb_snapshot");
    const json &s = ev["snapshot"];
    ASSERT_TRUE(s.is_object()) << ev.dump();
    EXPECT_EQ(hex_of(s["evcb_base"]), m.ram_word(0x80000120u));
    EXPECT_EQ(s["entry_count"], m.ram_word(0x80000124u) / 28);
    EXPECT_EQ(s["entries"].size(), s["entry_count"].get<size_t>());
    debug_server_set_cpu(nullptr);
    memcard_init_slots(nullptr, nullptr);
  }
  fs::remove_all(dir);
}

TEST_F(DeviceGuestMachine, ToneUploadKeyOnAndOutputAreSeen) {
  MachineHarness m(kelvantor::test::test_disc_image("dev_spu_tone"));
  audio_trace_init();
  // IRQ address out of the sample's way, pitch 0x1000 (the sample rate).
  ASSERT_EQ(run_with(m, "spu_tone", {0x7FFF0, 0x1000}), 0) << m.tty();

  // The uploaded sample at 0x1000: the square wave's two ADPCM blocks (the
  // program's words 0x77770400, 0x77777777 x 3, 0x99990300, 0x99999999 x 3).
  const json ram = ask("spu_ram", ",\"addr\":4096,\"len\":32");
  ASSERT_EQ(ram["len"], 32) << ram.dump();
  EXPECT_EQ(ram["hex"], "00047777" + std::string(24, '7') + "00039999" + std::string(24, '9'));
  // Sound RAM ends at 0x80000: 16 bytes from 0x7FFF0.
  EXPECT_EQ(ask("spu_ram", ",\"addr\":524272,\"len\":64")["len"], 16);

  // KEYON of voice 0.
  const json events = ask("spu_events", ",\"count\":4096");
  int keyons = 0;
  for (const json &e : events["events"]) {
    if (e["kind"] != "KEYON" || e["v"] != 0) continue;
    ++keyons;
    EXPECT_EQ(e["addr"], "0x01000") << "the sample's start";
    EXPECT_EQ(e["pitch"], "0x1000");
  }
  EXPECT_EQ(keyons, 1) << events.dump().substr(0, 2000);

  // The session renders the SPU's output at every frame's end: the same
  // catch-up here renders the program's second, the voice still sounding.
  spu_catch_up();
  const json stats = ask("audio_stats");
  ASSERT_TRUE(stats["taps"].is_array()) << stats.dump();
  ASSERT_EQ(stats["taps"][0]["name"], "spu_out");
  EXPECT_GT(stats["taps"][0]["nonzero"].get<uint64_t>(), 0u) << stats.dump();

  // The WAV dump fails and writes nothing.
  const fs::path wav = fs::temp_directory_path() / ("kv_dev_tone_" + std::to_string(::getpid()) + ".wav");
  const json dump = ask("audio_wav", ",\"path\":\"" + wav.string() + "\"");
  EXPECT_EQ(dump["ok"], false) << dump.dump();
  EXPECT_FALSE(fs::exists(wav));
}

TEST_F(DeviceGuestMachine, MovieFrameDecodeCountsMacroblocks) {
  namespace kt = kelvantor::test;
  constexpr uint32_t kTables = 0x80100000u, kDecode = 0x80110000u, kBuffer = 0x80180000u;
  constexpr uint32_t kSliceWords = 15 * 192;  // a column of 15 macroblocks, 24-bit
  const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
  const std::vector<uint8_t> picture = kt::mdec_test_picture(320, 240);
  const std::vector<uint16_t> stream = kt::mdec_encode_picture(picture.data(), 320, 240, tables);
  const std::vector<uint32_t> table_cmds = kt::mdec_encoder_table_commands(tables);
  const std::vector<uint32_t> decode_cmd = kt::mdec_encoder_decode_command(stream, 2, false);
  ASSERT_LT(decode_cmd.size() * 4, size_t(kBuffer - kDecode));

  MachineHarness m(kt::test_disc_image("dev_mdec_movie"));
  EXPECT_EQ(ask("mdec_state")["decode_macroblocks"], 0) << "nothing decoded before the program";
  // Four columns uploaded, one VBlank after the display is set.
  ASSERT_EQ(run_with(m, "mdec_movie",
                     {kTables, uint32_t(table_cmds.size()), kDecode, uint32_t(decode_cmd.size()), 4, kSliceWords,
                      kBuffer, 240, 1},
                     {{kTables, table_cmds}, {kDecode, decode_cmd}}),
            0)
      << m.tty();
  const json st = ask("mdec_state");
  ASSERT_TRUE(st.is_object());
  // 4 columns of 15 macroblocks were read out of the decoder.
  EXPECT_GE(st["decode_macroblocks"].get<uint64_t>(), 60u) << st.dump();
}

uint32_t marker_lba(const std::string &disc) {
  const json description = disc_description(disc);
  for (const json &f : description["iso_files"])
    if (f["path"] == "MARKER.DAT") return f["lba"];
  return 0;
}

// CRC-32 of a file's first sector.
uint32_t first_sector_crc(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes(2048, 0);
  in.read(reinterpret_cast<char *>(bytes.data()), 2048);
  return uint32_t(crc32(0, bytes.data(), 2048));
}

class TwoDiscMachine : public DeviceGuestMachine {
 protected:
  void TearDown() override {
    cdrom_disc_roster_set(nullptr, 0, 0);
    DeviceGuestMachine::TearDown();
  }
  static std::string last_tray(const char *member) {
    const json log = ask("disc_tray_log");
    return log["events"].empty() ? std::string() : log["events"].back()[member].get<std::string>();
  }
};

TEST_F(TwoDiscMachine, DebugSelectSwapsToDiscTwoWhileTheProgramWaits) {
  const std::string one = kelvantor::test::test_disc_image("dev_swap1"),
                    two = kelvantor::test::test_disc_image("dev_swap2");
  const uint32_t lba = marker_lba("dev_swap1");
  ASSERT_NE(lba, 0u);
  ASSERT_EQ(marker_lba("dev_swap2"), lba);
  const uint32_t crc_two = first_sector_crc(fs::path(KELVANTOR_SOURCE_DIR) / "tests/guest/cdrom_disc_swap.c");
  ASSERT_NE(crc_two, first_sector_crc(fs::path(KELVANTOR_SOURCE_DIR) / "tests/guest/cdrom_read.c"));

  MachineHarness m(one);
  // One disc: no roster to choose from.
  cdrom_disc_roster_set(nullptr, 0, 0);
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"disc_select\",\"id\":1,\"n\":2}"),
            "{\"id\":1,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
  const char *list[] = {one.c_str(), two.c_str()};
  cdrom_disc_roster_set(list, 2, 1);

  // The program starts (told a change is coming), then the client picks
  // disc 2; the program sees the lid open and close and reads disc 2's marker.
  g_plant = Plant{entry_pc("cdrom_disc_swap"), {{0x80001400u, {lba, 1, 1}}}, false};
  g_psx_cpu_step_boundary_callback = plant_at_entry;
  m.run_until([](const MachineHarness &) { return g_plant.done; }, 400'000'000ull);
  ASSERT_TRUE(g_plant.done) << m.tty();
  const json far = ask("disc_select", ",\"n\":9");
  EXPECT_EQ(far["ok"], false);
  EXPECT_EQ(last_tray("result"), "out_of_range");
  const json swapped = ask("disc_select", ",\"n\":2");
  EXPECT_EQ(swapped["ok"], true) << swapped.dump();
  EXPECT_EQ(swapped["selected"], 2);
  EXPECT_EQ(last_tray("origin"), "debug_select");
  EXPECT_EQ(last_tray("result"), "ok");
  const auto r = m.run_until_end(2'000'000'000ull);
  g_psx_cpu_step_boundary_callback = nullptr;
  ASSERT_TRUE(r.ended) << m.tty();
  const auto box = m.mailbox();
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u) << "50-52: the lid change was not seen";
  ASSERT_EQ(box->results.size(), 2u);
  EXPECT_EQ(box->results[1], crc_two) << "the marker of disc 2";
  EXPECT_EQ(cdrom_disc_selected(), 2);

  // Reinsertion cycles the lid with the same disc.
  const json again = ask("cd_reinsert");
  EXPECT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(last_tray("origin"), "debug_reinsert");
}

}  // namespace
