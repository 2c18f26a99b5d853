// Two machines playing one match while the host's debug client saves and
// loads a state slot: both write the same bytes at the same tick, a load
// whose bytes every machine holds moves none, a load after the guest lost
// its copy moves them, and lockstep resumes equal after each load; requests
// that must move nothing; and the memory cards both machines play on.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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

// The rows play the card-writing pad_mixer: a player's Cross press writes a
// sector of the card in that player's port.
class NpPairSaves : public kelvantor::test::np_pair::NpPairFixture {
 protected:
  void SetUp() override {
    NpPairFixture::SetUp();
    disc_ = kelvantor::test::test_disc_image("pad_mixer_card");
    ASSERT_FALSE(disc_.empty()) << "the pad_mixer_card disc is not built";
  }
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
  // Both seats run a debug server, so they run alike: the host's on a free
  // port it returns (-1 when none), the guest's on one of its own when
  // `guest_port` is given, else on any.
  static int debug_servers(std::array<Seat, 2> &seats, int *guest_port = nullptr) {
    int port[2] = {-1, 0};
    for (int s = 0; s < (guest_port ? 2 : 1); ++s) {
      int holder = -1;
      port[s] = kelvantor::debugtest::occupy_free_port(&holder);
      ::close(holder);
    }
    for (int s = 0; s < 2; ++s) seats[s].args = {"--debug-port", std::to_string(port[s])};
    if (guest_port) *guest_port = port[1];
    return port[0] > 0 && (!guest_port || port[1] > 0) ? port[0] : -1;
  }
};

TEST_F(NpPairSaves, HostSavesAndLoadsASlotForBothMachines) {
  std::array<Seat, 2> seats{seat(61), seat(62)};
  title_config(seats);
  const int debug_port = debug_servers(seats);
  ASSERT_GT(debug_port, 0);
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

std::vector<uint8_t> formatted_card(uint8_t seed) {
  std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES);
  memcard_format(card.data());
  for (size_t i = 0; i < 8192; ++i) card[8192 + i] = static_cast<uint8_t>(i * 37 + seed);
  return card;
}

void write_card(const fs::path &path, const std::vector<uint8_t> &card) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(card.data()), static_cast<std::streamsize>(card.size()));
}

std::vector<uint8_t> read_card(const fs::path &path) {
  const std::string text = file_text(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The guest program's card writes ("card p=.. s=.. e=.."), in order.
std::vector<std::string> card_lines(const std::string &log) {
  std::vector<std::string> out;
  static const std::regex re("tty: (card p=[01] s=[0-9a-f]+ e=[0-9a-f]{2})");
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

size_t lines_with(const std::vector<std::string> &lines, const std::string &part) {
  size_t n = 0;
  for (const std::string &l : lines) n += l.find(part) != std::string::npos;
  return n;
}

// Byte ranges where two card images differ, as sector numbers.
std::vector<size_t> differing_sectors(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  std::vector<size_t> out;
  for (size_t s = 0; s < MEMCARD_SECTORS && (s + 1) * MEMCARD_SECTOR_BYTES <= std::min(a.size(), b.size()); ++s)
    if (!std::equal(a.begin() + s * MEMCARD_SECTOR_BYTES, a.begin() + (s + 1) * MEMCARD_SECTOR_BYTES,
                    b.begin() + s * MEMCARD_SECTOR_BYTES))
      out.push_back(s);
  return out;
}

fs::path find_file(const fs::path &root, const std::string &name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) return it->path();
  return {};
}

// The host's card 1 holds a save and the guest has no card: before the
// first tick the guest plays on the host's card, so every card write the
// players make lands alike and the cards end byte for byte equal.
TEST_F(NpPairSaves, TheGuestPlaysOnTheHostsCards) {
  const std::vector<uint8_t> card = formatted_card(11);
  std::array<Seat, 2> seats{seat(71), seat(72)};
  title_config(seats);
  const fs::path run = dir_ / "run0";
  write_card(run / "seat0" / "cards" / "card1.mcd", card);
  const auto r = play(seats, 300);
  NP_PAIR_NEEDS_SESSION(r);
  const std::string both = r[0].log + "\n---- seat 1 ----\n" + r[1].log;
  for (int s = 0; s < 2; ++s) kelvantor::test::np_pair::expect_clean_end(r[s], s);
  // The players wrote the card in port 1 and both machines saw it take
  // every sector.
  const auto writes = card_lines(r[0].log);
  EXPECT_EQ(writes, card_lines(r[1].log)) << both;
  ASSERT_GT(lines_with(writes, "p=0 "), 0u) << both;
  for (const std::string &w : writes) {
    if (w.find("p=0 ") != std::string::npos) {
      EXPECT_NE(w.find(" e=47"), std::string::npos) << w;
    }
  }
  // The host's card changed only where the players wrote, the save on it
  // is intact, and the guest's sandbox card is the same bytes.
  const std::vector<uint8_t> host_card = read_card(run / "seat0" / "cards" / "card1.mcd");
  ASSERT_EQ(host_card.size(), card.size());
  for (size_t sector : differing_sectors(card, host_card))
    EXPECT_GE(sector, 0x3C0u) << "the host's card changed outside the written sectors";
  EXPECT_FALSE(differing_sectors(card, host_card).empty()) << "the writes reached the host's card";
  const std::vector<uint8_t> guest_card = read_card(run / "seat1" / "cards" / "netplay" / "card1.mcd");
  EXPECT_TRUE(guest_card == host_card) << "guest card " << guest_card.size() << " bytes\n" << both;
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult c = np_probe_compare(r[0].records, r[1].records, 300);
  EXPECT_TRUE(c.equal) << c.message;
}

// With PSX_NET_GUEST_MEMCARD=1 the guest's own card 1 is the host's slot 2
// for the match: player 2's writes land on it (kept in the host's netplay
// folder), never on the host's own card 2, and the guest's own card file is
// not written either.
TEST_F(NpPairSaves, TheGuestsOwnCardIsTheHostsSlotTwo) {
  const std::vector<uint8_t> host1 = formatted_card(21), host2 = formatted_card(22), guest1 = formatted_card(23);
  std::array<Seat, 2> seats{seat(81), seat(82)};
  title_config(seats);
  for (Seat &s : seats) s.env["PSX_NET_GUEST_MEMCARD"] = "1";
  const fs::path run = dir_ / "run0";
  write_card(run / "seat0" / "cards" / "card1.mcd", host1);
  write_card(run / "seat0" / "cards" / "card2.mcd", host2);
  write_card(run / "seat1" / "cards" / "card1.mcd", guest1);
  const auto r = play(seats, 300);
  NP_PAIR_NEEDS_SESSION(r);
  const std::string both = r[0].log + "\n---- seat 1 ----\n" + r[1].log;
  for (int s = 0; s < 2; ++s) kelvantor::test::np_pair::expect_clean_end(r[s], s);
  EXPECT_NE(r[0].log.find("netplay host slot-2 -> guest card ("), std::string::npos) << both;
  EXPECT_NE(r[0].log.find("netplay MEMCARD upload — seat 1 card installed as slot 2 (131076 bytes)"),
            std::string::npos)
      << both;
  EXPECT_NE(r[1].log.find("netplay MEMCARD upload — sending local slot-1 card to host (131076 bytes)"),
            std::string::npos)
      << both;
  const auto writes = card_lines(r[0].log);
  EXPECT_EQ(writes, card_lines(r[1].log)) << both;
  ASSERT_GT(lines_with(writes, "p=1 "), 0u) << "player 2 wrote a sector\n" << both;
  for (const std::string &w : writes) EXPECT_NE(w.find(" e=47"), std::string::npos) << w;
  // The guest's card as the host's slot 2: the guest's save and player 2's
  // sectors, on both machines alike.
  const fs::path sandbox2 = find_file(run / "seat0", "guest_card2.mcd");
  ASSERT_FALSE(sandbox2.empty()) << both;
  const std::vector<uint8_t> slot2 = read_card(sandbox2);
  ASSERT_EQ(slot2.size(), guest1.size());
  const auto changed = differing_sectors(guest1, slot2);
  EXPECT_FALSE(changed.empty());
  for (size_t sector : changed) EXPECT_GE(sector, 0x3D0u) << "only player 2's sectors changed";
  EXPECT_TRUE(read_card(run / "seat1" / "cards" / "netplay" / "card2.mcd") == slot2) << both;
  EXPECT_TRUE(read_card(run / "seat1" / "cards" / "netplay" / "card1.mcd") ==
              read_card(run / "seat0" / "cards" / "card1.mcd"));
  // The host's own card 2 and the guest's own card 1 were never written.
  EXPECT_TRUE(read_card(run / "seat0" / "cards" / "card2.mcd") == host2);
  EXPECT_TRUE(read_card(run / "seat1" / "cards" / "card1.mcd") == guest1);
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult c = np_probe_compare(r[0].records, r[1].records, 300);
  EXPECT_TRUE(c.equal) << c.message;
}

// A guest's own save and load requests are dropped, and a slot this build
// cannot load is refused with its line: nothing moves, nobody goes back.
TEST_F(NpPairSaves, RequestsThatMoveNothing) {
  std::array<Seat, 2> seats{seat(91), seat(92)};
  title_config(seats);
  int port[2];
  port[0] = debug_servers(seats, &port[1]);
  ASSERT_GT(port[0], 0);
  seats[1].env["KV_NP_PROBE_MARK"] = "300";
  std::string guest_save, guest_load, host_load, host_bytes;
  bool saved = false, refused = false;
  const auto r = play(seats, 900, [&](ChildProcess &seat1) {
    const fs::path run = dir_ / ("run" + std::to_string(runs_ - 1));
    const fs::path host_out = run / "seat0" / "stdout.txt";
    if (!seat1.wait_for_line("np_probe: tick 300\n", kLimit)) return;
    guest_save = kelvantor::debugtest::debug_send(port[1], "{\"id\":1,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":6}\n");
    guest_load = kelvantor::debugtest::debug_send(port[1], "{\"id\":2,\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":6}\n");
    kelvantor::debugtest::debug_send(port[0], "{\"id\":3,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":3}\n");
    saved = wait_file_text(host_out, "netplay save slot=3 — hashes match, skip transfer");
    if (!saved) return;
    // The host's slot 3 becomes a file this build cannot load.
    const fs::path slot = slot3_file(run / "seat0", false);
    if (slot.empty()) return;
    host_bytes = file_text(slot);
    std::string junk = host_bytes;
    for (size_t i = 0; i < 16 && i < junk.size(); ++i) junk[i] = 'x';
    std::ofstream(slot, std::ios::binary | std::ios::trunc) << junk;
    host_load = kelvantor::debugtest::debug_send(port[0], "{\"id\":4,\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}\n");
    refused = wait_file_text(host_out, "(resave with this build: Shift+F4)");
  });
  NP_PAIR_NEEDS_SESSION(r);
  const std::string both = r[0].log + "\n---- seat 1 ----\n" + r[1].log;
  for (int s = 0; s < 2; ++s) kelvantor::test::np_pair::expect_clean_end(r[s], s);
  // The guest's debug server says why.
  for (const std::string *reply : {&guest_save, &guest_load}) {
    EXPECT_NE(reply->find("\"ok\":false"), std::string::npos) << *reply;
    EXPECT_NE(reply->find("host-only"), std::string::npos) << *reply;
  }
  ASSERT_TRUE(saved) << both;
  // The guest's requests went nowhere: no coordinated slot 6 and no file.
  for (int s = 0; s < 2; ++s) EXPECT_EQ(r[s].log.find("slot=6"), std::string::npos) << both;
  EXPECT_TRUE(find_file(dir_ / "run0" / "seat0", "_slot06.pst").empty());
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir_ / "run0", ec), end; !ec && it != end; it.increment(ec))
    EXPECT_EQ(it->path().string().find("_slot06."), std::string::npos) << it->path();
  ASSERT_TRUE(refused) << both;
  EXPECT_NE(r[0].log.find("kelvantor: netplay load slot=3 refused — "), std::string::npos) << both;
  EXPECT_EQ(r[0].log.find("netplay load slot=3 — hash probe"), std::string::npos) << both;
  EXPECT_EQ(r[1].log.find("netplay guest load slot=3"), std::string::npos) << both;
  // Nothing went back and the guest's copy is still the saved bytes.
  const auto mark0 = marks(r[0].log);
  EXPECT_EQ(mark0, marks(r[1].log));
  for (size_t i = 1; i < mark0.size(); ++i)
    EXPECT_GT(std::stoul(mark0[i].substr(2)), std::stoul(mark0[i - 1].substr(2))) << mark0[i];
  const fs::path guest_slot = slot3_file(dir_ / "run0" / "seat1", true);
  ASSERT_FALSE(guest_slot.empty());
  EXPECT_TRUE(file_text(guest_slot) == host_bytes);
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult c = np_probe_compare(r[0].records, r[1].records, 900);
  EXPECT_TRUE(c.equal) << c.message;
}

constexpr const char *kApplyFailed = "— apply failed (incompatible or missing .pst) — aborting barrier";

// A slot whose header this build accepts but whose compressed body is
// corrupt: both machines hold the same bytes, so both try to load their own
// file, the load fails, the barrier is abandoned and the match ends.
TEST_F(NpPairSaves, ASlotThatFailsToLoadEndsTheMatch) {
  std::array<Seat, 2> seats{seat(101), seat(102)};
  title_config(seats);
  const int debug_port = debug_servers(seats);
  ASSERT_GT(debug_port, 0);
  seats[1].env["KV_NP_PROBE_MARK"] = "300";
  bool saved = false, corrupted = false, failed = false;
  const auto r = play(seats, 1500, [&](ChildProcess &seat1) {
    const fs::path run = dir_ / ("run" + std::to_string(runs_ - 1));
    const fs::path host_out = run / "seat0" / "stdout.txt";
    if (!seat1.wait_for_line("np_probe: tick 300\n", kLimit)) return;
    kelvantor::debugtest::debug_send(debug_port, "{\"id\":1,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":3}\n");
    saved = wait_file_text(host_out, "netplay save slot=3 — hashes match, skip transfer");
    if (!saved) return;
    const fs::path slots[2] = {slot3_file(run / "seat0", false), slot3_file(run / "seat1", true)};
    if (slots[0].empty() || slots[1].empty()) return;
    std::string bytes = file_text(slots[0]);
    if (bytes.size() < 4096 || file_text(slots[1]) != bytes) return;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 256; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    for (const fs::path &slot : slots) std::ofstream(slot, std::ios::binary | std::ios::trunc) << bytes;
    corrupted = true;
    kelvantor::debugtest::debug_send(debug_port, "{\"id\":2,\"cmd\":\"savestate\",\"op\":\"load\",\"slot\":3}\n");
    const fs::path guest_out = run / "seat1" / "stdout.txt";
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!failed && std::chrono::steady_clock::now() < deadline) {
      failed = file_text(host_out).find(kApplyFailed) != std::string::npos ||
               file_text(guest_out).find(kApplyFailed) != std::string::npos;
      if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  NP_PAIR_NEEDS_SESSION(r);
  const std::string both = r[0].log + "\n---- seat 1 ----\n" + r[1].log;
  ASSERT_TRUE(saved) << both;
  ASSERT_TRUE(corrupted) << both;
  ASSERT_TRUE(failed) << both;
  EXPECT_NE(r[0].log.find("netplay load slot=3 — hashes match, applying…"), std::string::npos) << both;
  EXPECT_NE(r[1].log.find("netplay guest load slot=3 — hashes match, applying…"), std::string::npos) << both;
  // The machine that applies first fails first and ends the match as a
  // failed load; the other may see the divergence before its own apply.
  const char *ended = netplay_exit_reason_text("netplay_load_failed");
  ASSERT_NE(ended, nullptr);
  int failed_seats = 0;
  for (int s = 0; s < 2; ++s) {
    if (r[s].log.find(std::string("netplay load slot=3 ") + kApplyFailed) == std::string::npos) continue;
    ++failed_seats;
    EXPECT_NE(r[s].log.find(ended), std::string::npos) << both;
  }
  EXPECT_GE(failed_seats, 1) << both;
  EXPECT_EQ(r[0].log.find("peer ready, resuming lockstep"), std::string::npos) << both;
  for (int s = 0; s < 2; ++s) EXPECT_EQ(r[s].log.find("np_probe: stop at tick "), std::string::npos) << both;
}

}  // namespace
