// Two machines playing one match while the host's debug client saves and
// loads a state slot: both write the same bytes at the same tick, a load
// whose bytes every machine holds moves none, a load after the guest lost
// its copy moves them, and lockstep resumes equal after each load.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "devices/memcard.h"
#include "tests/debug/debug_client.h"
#include "tests/netplay/np_pair/np_pair_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::ChildProcess;
using kelvantor::test::np_probe_compare;
using kelvantor::test::NpCompareResult;
using kelvantor::test::np_pair::count_of;
using kelvantor::test::np_pair::kLimit;
using kelvantor::test::np_pair::marks;
using kelvantor::test::np_pair::Seat;
using kelvantor::test::np_pair::seat;

std::string file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until `path` holds `text` `times` times, re-reading it as the
// program writes; false when the time is up or `alive` says it ended.
bool wait_file_text(const fs::path &path, const std::string &text, int times = 1) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count_of(file_text(path), text) >= static_cast<size_t>(times)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The slot-3 state file under `root` (the guest's is in its "netplay"
// sandbox); empty when there is none.
fs::path slot3_file(const fs::path &root, bool sandbox) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (p.size() > 11 && p.compare(p.size() - 11, 11, "_slot03.pst") == 0 &&
        (p.find("/netplay/") != std::string::npos) == sandbox)
      return it->path();
  }
  return {};
}

class NpPairSaves : public kelvantor::test::np_pair::NpPairFixture {
 protected:
  // Save states need the title's configuration and the HLE scheduler; a
  // guest's saves and cards then live in its "netplay" sandbox.
  void title_config(std::array<Seat, 2> &seats) {
    for (int s = 0; s < 2; ++s) {
      const fs::path home = dir_ / ("run" + std::to_string(runs_)) / ("seat" + std::to_string(s));
      fs::create_directories(home / "cards");
      std::ofstream(home / "game.toml") << "[game]\nname = \"Pad Mixer\"\nexe = \"MIXER.EXE\"\n"
                                           "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                           "text_size = \"0x8000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                           "[recompiler]\nseeds = \"seeds.txt\"\n";
      seats[s].env["PSX_HLE_SCHEDULER"] = "1";
    }
  }
};

TEST_F(NpPairSaves, HostSavesAndLoadsASlotForBothMachines) {
  int holder = -1;
  const int debug_port = kelvantor::debugtest::occupy_free_port(&holder);
  ::close(holder);
  ASSERT_GT(debug_port, 0);
  std::array<Seat, 2> seats{seat(61), seat(62)};
  title_config(seats);
  // Both machines run a debug server, so they run alike.
  seats[0].args = {"--debug-port", std::to_string(debug_port)};
  seats[1].args = {"--debug-port", "0"};
  seats[1].env["KV_NP_PROBE_MARK"] = "600";
  std::string save_reply, load_reply, miss_reply, status_reply, guest_copy;
  bool saved = false, loaded = false, reloaded = false;
  const auto r = play(seats, 1200, [&](ChildProcess &seat1) {
    const fs::path run = dir_ / ("run" + std::to_string(runs_ - 1));
    const fs::path host_out = run / "seat0" / "stdout.txt", guest_out = run / "seat1" / "stdout.txt";
    if (!seat1.wait_for_line("np_probe: tick 600\n", kLimit)) return;
    save_reply = kelvantor::debugtest::debug_send(debug_port, "{\"id\":1,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":3}\n");
    saved = wait_file_text(host_out, "netplay save slot=3 — hashes match, skip transfer");
    if (!saved) return;
    status_reply = kelvantor::debugtest::debug_send(debug_port, "{\"id\":4,\"cmd\":\"netplay_status\"}\n");
    const fs::path guest_slot = slot3_file(run / "seat1", true);
    guest_copy = guest_slot.empty() ? std::string() : file_text(guest_slot);
    // The load comes some 600 ticks after the save, so the guest program's
    // frame counter visibly goes back.
    if (!seat1.wait_for_line("rb live dig local sim=1184 ", kLimit)) return;
    load_reply = kelvantor::debugtest::debug_send(debug_port, "{\"id\":2,\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}\n");
    loaded = wait_file_text(host_out, "netplay load slot=3 — peer ready, resuming lockstep") &&
             wait_file_text(guest_out, "netplay load slot=3 — peer ready, resuming lockstep");
    if (!loaded || guest_slot.empty()) return;
    // The guest loses its copy: the next load moves the bytes.
    fs::remove(guest_slot);
    if (!seat1.wait_for_line("rb live dig local sim=576 ", kLimit, 2)) return;
    miss_reply = kelvantor::debugtest::debug_send(debug_port, "{\"id\":3,\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}\n");
    reloaded = wait_file_text(host_out, "netplay load slot=3 — peer ready, resuming lockstep", 2) &&
               wait_file_text(guest_out, "netplay load slot=3 — peer ready, resuming lockstep", 2);
  });
  NP_PAIR_NEEDS_SESSION(r);
  const std::string both = r[0].log + "\n---- seat 1 ----\n" + r[1].log;
  EXPECT_NE(save_reply.find("\"ok\":true"), std::string::npos) << save_reply;
  ASSERT_TRUE(saved) << both;
  EXPECT_NE(r[0].log.find("netplay host save slot=3 — staging @ sim="), std::string::npos) << both;
  EXPECT_NE(r[1].log.find("netplay guest save slot=3 — local write done @ target sim"), std::string::npos) << both;
  // The debug server's view of the match in progress.
  EXPECT_EQ(status_reply.rfind("{\"id\":4,\"ok\":true,\"active\":1,\"host\":1,\"rollback\":0,\"architecture\":\"p2p\","
                               "\"max_players\":2,\"players\":2,\"tick\":",
                               0),
            0u)
      << status_reply;
  EXPECT_EQ(status_reply.find("\"desync\":1"), std::string::npos) << status_reply;
  // The guest's sandbox copy is the host's slot file, byte for byte.
  const fs::path run = dir_ / "run0";
  const fs::path host_slot = slot3_file(run / "seat0", false);
  ASSERT_FALSE(host_slot.empty()) << both;
  const std::string host_bytes = file_text(host_slot);
  EXPECT_GT(host_bytes.size(), 1000u);
  EXPECT_TRUE(guest_copy == host_bytes) << "guest copy " << guest_copy.size() << " bytes, host " << host_bytes.size();

  EXPECT_NE(load_reply.find("\"ok\":true"), std::string::npos) << load_reply;
  ASSERT_TRUE(loaded) << both;
  EXPECT_NE(r[0].log.find("netplay load slot=3 — hashes match, applying…"), std::string::npos) << both;
  EXPECT_NE(r[1].log.find("netplay guest load slot=3 — hashes match, applying…"), std::string::npos) << both;

  EXPECT_NE(miss_reply.find("\"ok\":true"), std::string::npos) << miss_reply;
  ASSERT_TRUE(reloaded) << both;
  EXPECT_NE(r[1].log.find("netplay guest load slot=3 — hash miss, waiting for transfer…"), std::string::npos)
      << both;
  EXPECT_NE(r[0].log.find("netplay load slot=3 — applying after transfer…"), std::string::npos) << both;
  EXPECT_NE(r[1].log.find("netplay load slot=3 — applying after transfer…"), std::string::npos) << both;
  const fs::path mirrored = slot3_file(run / "seat1", true);
  ASSERT_FALSE(mirrored.empty()) << both;
  EXPECT_TRUE(file_text(mirrored) == host_bytes);

  // The loads took the guest program back to the saved frame on both
  // machines, and the machines stayed equal.
  const auto mark0 = marks(r[0].log);
  EXPECT_EQ(mark0, marks(r[1].log));
  int backwards = 0;
  for (size_t i = 1; i < mark0.size(); ++i)
    if (std::stoul(mark0[i].substr(2)) < std::stoul(mark0[i - 1].substr(2))) ++backwards;
  EXPECT_EQ(backwards, 2) << both;
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(r[s].status, 0) << both;
    EXPECT_EQ(r[s].log.find("FIRST CORE DIVERGE"), std::string::npos) << both;
  }
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult c = np_probe_compare(r[0].records, r[1].records, 1200);
  EXPECT_TRUE(c.equal) << c.message;
}

}  // namespace

namespace {

// The host's card 1 holds a save and the guest has no card: before the
// first tick the guest's sandbox card is the host's, byte for byte.
TEST_F(NpPairSaves, TheGuestPlaysOnTheHostsCards) {
  std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES);
  memcard_format(card.data());
  for (size_t i = 0; i < 8192; ++i) card[8192 + i] = static_cast<uint8_t>(i * 37 + 11);
  std::array<Seat, 2> seats{seat(71), seat(72)};
  title_config(seats);
  const fs::path run = dir_ / "run0";
  {
    std::ofstream out(run / "seat0" / "cards" / "card1.mcd", std::ios::binary);
    out.write(reinterpret_cast<const char *>(card.data()), static_cast<std::streamsize>(card.size()));
  }
  const auto r = play(seats, 300);
  NP_PAIR_NEEDS_SESSION(r);
  const std::string both = r[0].log + "\n---- seat 1 ----\n" + r[1].log;
  for (int s = 0; s < 2; ++s) kelvantor::test::np_pair::expect_clean_end(r[s], s);
  const std::string host_card = file_text(run / "seat0" / "cards" / "card1.mcd");
  ASSERT_EQ(host_card.size(), card.size());
  size_t first_diff = 0;
  while (first_diff < card.size() && static_cast<uint8_t>(host_card[first_diff]) == card[first_diff]) ++first_diff;
  EXPECT_EQ(first_diff, card.size()) << "the host's own card is untouched";
  const std::string guest_card = file_text(run / "seat1" / "cards" / "netplay" / "card1.mcd");
  EXPECT_TRUE(guest_card == host_card) << "guest card " << guest_card.size() << " bytes\n" << both;
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult c = np_probe_compare(r[0].records, r[1].records, 300);
  EXPECT_TRUE(c.equal) << c.message;
}

}  // namespace
