// The LAN room record and its state file: the file's exact text, the older
// and odd layouts a reader meets, the private atomic write, seat lookups and
// unique names, player ids and session numbers, the game name and the room
// record the launcher lists.
#include <sys/stat.h>

#include <set>
#include <string>

#include "core/bios_backend.h"
#include "core/hash.h"
#include "tests/lobby/lan_support.h"

namespace KelvantorV4 {
namespace {

using namespace lan_test;

class LanStateTest : public LanTest {};

TEST_F(LanStateTest, WritesTheRoomAsItsLineLayoutPrivatelyAndReadsItBack) {
  AeLanLobbyState s = make_room("Den", "pw", 3, "Ann", "id-a");
  s.endpoint = "10.0.0.2:7777";
  s.seat_names[2] = "Bob";
  s.seat_ids[2] = "id-b";
  s.session_no = 0;  // written as 1
  s.caps_json = R"({"v":1})";
  ASSERT_TRUE(ae_np_write_lan_state(s));
  EXPECT_EQ(file_text(),
            "Den\nPSX\n10.0.0.2:7777\nAnn\nBob\n0\n0\npw\n1\n3\nAnn\n\nBob\nid-a\n\nid-b\n{\"v\":1}\n");
  struct stat st{};
  ASSERT_EQ(stat(ae_np_lan_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);

  AeLanLobbyState back;
  ASSERT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.room_name, "Den");
  EXPECT_EQ(back.password, "pw");
  EXPECT_EQ(back.session_no, 1u);
  EXPECT_EQ(back.seat_count, 3);
  EXPECT_EQ(back.seat_names[2], "Bob");
  EXPECT_EQ(back.seat_ids[2], "id-b");
  EXPECT_EQ(back.peer_name, "Bob");
  EXPECT_EQ(back.caps_json, R"({"v":1})");
}

TEST_F(LanStateTest, ReadsOlderAndOddLayoutsIntoANormalRoom) {
  struct Case {
    const char *name;
    const char *text;
    bool room;
    int seats, host_seat;
    uint32_t session;
    std::vector<std::string> names, ids;
  };
  const Case cases[] = {
      {"older two-seat layout, host second", "R\nPSX\n1.2.3.4:7777\nHo\nGu\n0\n1\n\n5\n", true, 2, 1, 5,
       {"Gu", "Ho"}, {"", ""}},
      {"older two-seat layout, host first", "R\nPSX\n1.2.3.4:7777\nHo\nGu\n0\n0\n\n5\n", true, 2, 0, 5,
       {"Ho", "Gu"}, {"", ""}},
      {"seat count 1 reads two seats", "R\nPSX\ne:1\nA\n\n0\n0\n\n3\n1\nA\nB\nia\nib\n", true, 2, 0, 3, {"A", "B"},
       {"ia", "ib"}},
      {"seat count 9 reads two seats", "R\nPSX\ne:1\nA\n\n0\n0\n\n3\n9\nA\nB\nia\nib\n", true, 2, 0, 3, {"A", "B"},
       {"ia", "ib"}},
      {"host seat 5 of two", "R\nPSX\ne:1\nA\n\n0\n5\n\n3\n2\nA\nB\nia\nib\n", true, 2, 0, 3, {"A", "B"},
       {"ia", "ib"}},
      {"missing last id line", "R\nPSX\ne:1\nA\n\n0\n0\n\n3\n2\nA\nB\nia\n", true, 2, 0, 3, {"A", "B"}, {"ia", ""}},
      {"session 0 and junk read as 1", "R\nPSX\ne:1\nA\n\n0\nx\n\n0\n2\nA\n\nia\n\n", true, 2, 0, 1, {"A", ""},
       {"ia", ""}},
      {"empty endpoint is no room", "R\nPSX\n\nA\n\n0\n0\n\n3\n2\nA\nB\n", false, 2, 0, 3, {"A", "B"}, {"", ""}},
      {"empty file is no room", "", false, 2, 0, 1, {"", ""}, {"", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(file_replace(ae_np_lan_file(), c.text));
    AeLanLobbyState s;
    EXPECT_EQ(ae_np_read_lan_state(&s), c.room);
    EXPECT_EQ(s.seat_count, c.seats);
    EXPECT_EQ(s.host_seat, c.host_seat);
    EXPECT_EQ(s.session_no, c.session);
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(s.seat_names[i], c.names[i]) << i;
      EXPECT_EQ(s.seat_ids[i], c.ids[i]) << i;
    }
  }
}

TEST_F(LanStateTest, UnreadableForeignOrUnwritableFilesAreNoRoom) {
  AeLanLobbyState s;
  EXPECT_FALSE(ae_np_read_lan_state(&s));  // no file
  EXPECT_FALSE(ae_np_read_lan_state(nullptr));

  AeLanLobbyState other = make_room("X", "", 2);
  other.endpoint = "1.1.1.1:7777";
  other.game_name = "Another Game";
  ASSERT_TRUE(ae_np_write_lan_state(other));
  EXPECT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_FALSE(ae_np_read_lan_file_state(&s)) << "a room of another game is not listed";
  EXPECT_FALSE(ae_np_lan_list_visible());

  // A file far larger than any room is not read.
  ASSERT_TRUE(file_replace(ae_np_lan_file(), "R\nPSX\n1.1.1.1:1\n" + std::string(70000, 'x')));
  EXPECT_FALSE(ae_np_read_lan_state(&s));

  // A folder in the file's place cannot be replaced: the write answers false.
  std::filesystem::remove(ae_np_lan_file());
  std::filesystem::create_directory(ae_np_lan_file());
  AeLanLobbyState mine = make_room("M", "", 2);
  mine.endpoint = "1.1.1.1:7777";
  EXPECT_FALSE(ae_np_write_lan_state(mine));
}

TEST_F(LanStateTest, LegacyNameRuleNormalisesSeatsAndNames) {
  struct Case {
    int seats, host;
    std::vector<std::string> names;
    std::string host_name;
    int want_seats, want_host;
    std::string want_host_name, want_peer, want_host_seat_name;
  };
  const Case cases[] = {
      {1, 0, {"A", "B"}, "", 2, 0, "A", "B", "A"},
      {12, 3, {"", "B", "", "H"}, "", 8, 3, "H", "B", "H"},
      {2, 5, {"A", "B"}, "", 2, 0, "A", "B", "A"},
      {3, -1, {"", "", "C"}, "Old", 3, 0, "Old", "C", "Old"},
      {4, 2, {"", "", "", ""}, "", 4, 2, "", "", ""},
  };
  for (const Case &c : cases) {
    AeLanLobbyState s;
    s.seat_count = c.seats;
    s.host_seat = c.host;
    s.host_name = c.host_name;
    for (size_t i = 0; i < c.names.size(); ++i) s.seat_names[i] = c.names[i];
    ae_np_lan_sync_legacy_names(s);
    SCOPED_TRACE(c.seats * 100 + c.host);
    EXPECT_EQ(s.seat_count, c.want_seats);
    EXPECT_EQ(s.host_seat, c.want_host);
    EXPECT_EQ(s.host_name, c.want_host_name);
    EXPECT_EQ(s.peer_name, c.want_peer);
    EXPECT_EQ(s.seat_names[s.host_seat], c.want_host_seat_name);
  }
}

TEST_F(LanStateTest, SeatLookupsAndUniqueNames) {
  AeLanLobbyState s = make_room("R", "", 4, "Player", "h");
  s.seat_names[1] = "Player (2)";
  s.seat_ids[1] = "g1";
  s.seat_names[3] = "Eve";
  s.seat_ids[3] = "g3";
  EXPECT_EQ(ae_np_lan_find_slot_by_id(s, "h"), 0);
  EXPECT_EQ(ae_np_lan_find_slot_by_id(s, "g3"), 3);
  EXPECT_EQ(ae_np_lan_find_slot_by_id(s, "G3"), -1);
  EXPECT_EQ(ae_np_lan_find_slot_by_id(s, ""), -1);
  EXPECT_EQ(ae_np_lan_find_slot_by_id(s, nullptr), -1);
  EXPECT_EQ(ae_np_lan_find_guest_slot_by_name(s, "Player"), -1) << "the host's seat is skipped";
  EXPECT_EQ(ae_np_lan_find_guest_slot_by_name(s, "Eve"), 3);

  struct Case {
    const char *wanted;
    int own;
    const char *want;
  };
  const Case cases[] = {
      {"Player", -1, "Player (3)"}, {"", -1, "Player (3)"},      {nullptr, -1, "Player (3)"},
      {"Eve", 3, "Eve"},            {"Eve", -1, "Eve (2)"},        {"Zed", -1, "Zed"},
      {"Player (2)", 1, "Player (2)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ae_np_lan_unique_display_name(s, c.wanted, c.own), c.want) << (c.wanted ? c.wanted : "(null)");
}

bool g_fail_random(void *, size_t) { return false; }

TEST_F(LanStateTest, PlayerIdsAndSessionNumbersComeFromTheRandomSource) {
  const std::string id = ae_np_lan_local_player_id();
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i])));
  }
  EXPECT_EQ(ae_np_lan_local_player_id(), id) << "the id stays for the process";

  std::set<uint32_t> sessions;
  for (int i = 0; i < 4; ++i) {
    uint32_t n = 0;
    ASSERT_TRUE(ae_np_lan_new_session_no(&n));
    EXPECT_GE(n, 2u);
    sessions.insert(n);
  }
  EXPECT_GT(sessions.size(), 1u) << "rooms made one after another start at different numbers";

  // Without random bytes nothing is made up, and each failure says so; the
  // id's line shows once while the draws keep failing.
  ae_np_lan_set_random_source(g_fail_random);
  ae_np_lan_forget_player_id();
  testing::internal::CaptureStderr();
  EXPECT_STREQ(ae_np_lan_local_player_id(), "");
  EXPECT_STREQ(ae_np_lan_local_player_id(), "");
  uint32_t n = 7;
  EXPECT_FALSE(ae_np_lan_new_session_no(&n));
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "netplay: no LAN player id: the system gave no random bytes\n"
            "netplay: no LAN room: the system gave no random bytes for its session number\n");
}

std::string g_lan_program_folder;

TEST_F(LanStateTest, TheRoomFileLiesInTheProgramsFolder) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  const std::string exe_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
  const std::string prog = dir_ + "/prog";
  std::filesystem::create_directory(prog);
  struct Case {
    const char *name;
    std::string override_folder;
    bool hook;
    std::string hook_folder;
    std::string want_folder;
  };
  const Case cases[] = {
      {"the program tells its folder", "", true, prog, prog},
      {"the program cannot tell it: the working folder", "", true, "", cwd},
      {"no program hook: the running file's folder", "", false, "", exe_dir},
      {"an explicit folder wins", dir_, true, prog, dir_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ae_np_lan_set_folder(c.override_folder);
    g_lan_program_folder = c.hook_folder;
    LanLobbyHooks hooks;
    if (c.hook) hooks.program_folder = [] { return g_lan_program_folder; };
    ae_np_lan_set_hooks(hooks);
    EXPECT_EQ(ae_np_lan_file(), c.want_folder + "/netplay_lan_lobby.txt");
  }
  // A room written with the program's folder known lands there.
  ae_np_lan_set_folder("");
  g_lan_program_folder = prog;
  LanLobbyHooks hooks;
  hooks.program_folder = [] { return g_lan_program_folder; };
  ae_np_lan_set_hooks(hooks);
  AeLanLobbyState room = make_room("R", "", 2);
  room.endpoint = "1.1.1.1:7777";
  ASSERT_TRUE(ae_np_write_lan_state(room));
  EXPECT_TRUE(std::filesystem::exists(prog + "/netplay_lan_lobby.txt"));
  AeLanLobbyState back;
  EXPECT_TRUE(ae_np_read_lan_state(&back));
  EXPECT_EQ(back.room_name, "R");
  ae_np_lan_set_hooks(LanLobbyHooks{});
  ae_np_lan_set_folder(dir_);
}

TEST_F(LanStateTest, GameNameIsCleanedAndCut) {
  struct Case {
    std::string set, want;
  };
  const Case cases[] = {
      {"", "PSX"},
      {"Crash\tRace", "Crash Race"},
      {std::string("A\x7f") + "B\n", "A B "},
      {std::string(100, 'g'), std::string(63, 'g')},
  };
  for (const Case &c : cases) {
    g_lnch_netplay_game_name = c.set;
    EXPECT_EQ(ae_np_lan_game_name(), c.want);
  }
}

TEST_F(LanStateTest, RoomRecordOfTheStateFile) {
  TarvicLauncherCNetplayLobby rec{};
  EXPECT_EQ(ae_np_read_lan_lobby(&rec), 0);
  AeLanLobbyState s = make_room("", "", 4, "A");
  s.endpoint = "192.168.1.5:7779";
  s.seat_names[2] = "B";
  ASSERT_TRUE(ae_np_write_lan_state(s));
  std::memset(&rec, 0x55, sizeof rec);
  ASSERT_EQ(ae_np_read_lan_lobby(&rec), 1);
  EXPECT_STREQ(rec.room_id, "lan:192.168.1.5:7779");
  EXPECT_STREQ(rec.name, "LAN - Lobby");
  EXPECT_STREQ(rec.game_name, "PSX");
  EXPECT_EQ(rec.players, 2);
  EXPECT_EQ(rec.max_slots, 4);
  EXPECT_EQ(rec.has_password, 0);
  EXPECT_EQ(rec.rtt_ms, -1);
  g_lnch_hosting_lan = true;
  ASSERT_EQ(ae_np_read_lan_lobby(&rec), 1);
  EXPECT_EQ(rec.rtt_ms, 0);
  // The exit handler of a host removes the file.
  ae_np_lan_atexit_cleanup();
  EXPECT_FALSE(std::filesystem::exists(ae_np_lan_file()));
  EXPECT_FALSE(g_lnch_hosting_lan);
}

TEST_F(LanStateTest, RemoteGuestReadsAndWritesItsRoomCopyNotTheFile) {
  AeLanLobbyState file_room = make_room("File", "", 2);
  file_room.endpoint = "1.1.1.1:7777";
  ASSERT_TRUE(ae_np_write_lan_state(file_room));
  g_lnch_remote_lan = true;
  AeLanLobbyState s;
  EXPECT_FALSE(ae_np_read_lan_state(&s)) << "an empty room copy is no room";
  AeLanLobbyState copy = make_room("Copy", "", 3);
  copy.endpoint = "2.2.2.2:7777";
  ASSERT_TRUE(ae_np_write_lan_state(copy));
  ASSERT_TRUE(ae_np_read_lan_state(&s));
  EXPECT_EQ(s.room_name, "Copy");
  ASSERT_TRUE(ae_np_read_lan_file_state(&s));
  EXPECT_EQ(s.room_name, "File");
  EXPECT_TRUE(g_lnch_remote_lan);
}

// Where the fake player's BIOS files are, for the path hooks.
std::string g_lan_cfg_bios, g_lan_found_bios;
bool g_lan_allow_openbios = true;

TEST_F(LanStateTest, BiosOfferFromRegisteredBackendsAndThePlayersFiles) {
  std::vector<uint8_t> dump(4096);
  for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint32_t crc = crc32_compute(dump.data(), dump.size());
  const std::string dump_path = dir_ + "/scph.bin";
  ASSERT_TRUE(file_replace(dump_path, std::string(dump.begin(), dump.end())));
  BiosImageInfo bundled_image{};
  bundled_image.builtin = 1;
  bundled_image.size = 8192;
  BiosImageInfo retail_image{};
  retail_image.size = static_cast<uint32_t>(dump.size());
  retail_image.crc32 = crc;
  BiosBackend bundled{}, retail{};
  bundled.image = &bundled_image;
  retail.image = &retail_image;

  LanLobbyHooks hooks;
  hooks.resolve_hint = [](const char *hint) { return std::string(hint); };
  hooks.cached_path = [] { return g_lan_cfg_bios; };
  hooks.discovered_path = [] { return g_lan_found_bios; };
  hooks.allow_openbios = [] { return g_lan_allow_openbios; };
  ae_np_lan_set_hooks(hooks);

  struct Case {
    const char *name;
    bool allow, with_bundled, with_retail;
    std::string cfg, found, hint;
    PsxLobbyBiosOffer want;  // present, can OpenBIOS, can retail, prefers OpenBIOS, CRC
  };
  const Case cases[] = {
      {"all there, bios.cfg names the dump", true, true, true, dump_path, "", "", {1, 1, 1, 0, crc}},
      {"OpenBIOS not allowed", false, true, true, dump_path, "", "", {1, 0, 1, 0, crc}},
      {"nothing selectable registered", true, true, false, dump_path, "", "", {1, 1, 0, 1, 0}},
      {"no OpenBIOS at all: offered anyway", false, false, false, "", "", "", {1, 1, 0, 1, 0}},
      {"dump found near the program only", true, true, true, "", dump_path, "", {1, 1, 1, 1, crc}},
      {"chosen by hint", true, true, true, "", "", dump_path, {1, 1, 1, 0, crc}},
      {"missing file", true, true, true, dir_ + "/none.bin", "", "", {1, 1, 0, 1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    psx_bios_registry_reset_for_tests();
    if (c.with_bundled) psx_bios_register(&bundled);
    if (c.with_retail) psx_bios_register(&retail);
    g_lan_allow_openbios = c.allow;
    g_lan_cfg_bios = c.cfg;
    g_lan_found_bios = c.found;
    ae_np_refresh_bios_offer(c.hint.empty() ? nullptr : c.hint.c_str());
    const PsxLobbyBiosOffer *o = psx_lobby_bios_offer();
    EXPECT_EQ(o->present, c.want.present);
    EXPECT_EQ(o->can_openbios, c.want.can_openbios);
    EXPECT_EQ(o->can_scph1001, c.want.can_scph1001);
    EXPECT_EQ(o->prefers_openbios, c.want.prefers_openbios);
    EXPECT_EQ(o->retail_crc, c.want.retail_crc);
  }

  // The host's own seat takes the offer (the CRC only with the retail flag).
  psx_bios_registry_reset_for_tests();
  psx_bios_register(&bundled);
  psx_bios_register(&retail);
  g_lan_allow_openbios = true;
  g_lan_cfg_bios = dump_path;
  AeLanLobbyState s = make_room("R", "", 4);
  s.endpoint = "1.1.1.1:7777";
  s.host_seat = 2;
  ASSERT_TRUE(ae_np_write_lan_state(s));
  g_lnch_hosting_lan = true;
  ae_np_lan_sync_local_slot_bios();
  const AeLanSlotBios &b = g_lnch_lan_slot_bios[2];
  EXPECT_EQ(b.known, 1);
  EXPECT_EQ(b.can_scph1001, 1);
  EXPECT_EQ(b.prefers_openbios, 0);
  EXPECT_EQ(b.retail_crc, crc);
  EXPECT_EQ(g_lnch_lan_slot_bios[0].known, 0);
  psx_bios_registry_reset_for_tests();
  ae_np_lan_set_hooks(LanLobbyHooks{});
}

}  // namespace
}  // namespace KelvantorV4
