// The LAN room record, its state file, seat lookups and names, the local
// player id, the LAN game name, the local BIOS offer and the room record the
// launcher lists for the room of the state file.
#include "lobby/lan_lobby.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cdrom/disc_launch.h"
#include "core/bios_backend.h"
#include "core/file_io.h"
#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_client.h"
#include "netplay/netplay_policy.h"

namespace KelvantorV4 {

AeLanSlotBios g_lnch_lan_slot_bios[kLanSeats];
AeLanSlotMemcard g_lnch_lan_slot_memcard[kLanSeats];
AeLanLobbyState g_lnch_remote_lan_state;

namespace {

constexpr const char *kLanFileName = "netplay_lan_lobby.txt";
// Far above any room the writer makes (the match settings are the largest
// part); a larger file is not a room of this program.
constexpr uint64_t kLanFileMax = 64 * 1024;

std::string g_lan_folder;
std::string g_lnch_lan_player_id;
bool g_id_draw_failed = false;
LanRandomFn g_lan_random = nullptr;
LanLobbyHooks g_lan_hooks;

bool lan_random_bytes(void *buffer, size_t size) {
  if (g_lan_random) return g_lan_random(buffer, size);
  auto *p = static_cast<unsigned char *>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(p + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The leading decimal number of a line ("-" allowed); 0 when there is none.
long long lan_number(const std::string &line) {
  long long v = 0;
  const char *b = line.data();
  const char *e = b + line.size();
  const auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc::result_out_of_range) return line[0] == '-' ? -1 : 0xFFFFFFFFll;
  return r.ec == std::errc() ? v : 0;
}

// Line reader over a text: a line ends at "\n" or the end; past the end
// there is no line.
struct LineCursor {
  const std::string &text;
  size_t pos = 0;
  bool next(std::string *out) {
    if (pos >= text.size()) {
      out->clear();
      return false;
    }
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    out->assign(text, pos, end - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    return true;
  }
};

std::string exe_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

int named_seats(const AeLanLobbyState &s) {
  int n = 0;
  const int count = s.seat_count < kLanSeats ? s.seat_count : kLanSeats;
  for (int i = 0; i < count; ++i) n += s.seat_names[i].empty() ? 0 : 1;
  return n;
}

// The CRC of a retail dump that a registered compiled backend (not a
// built-in one) was made from; 0 otherwise.
uint32_t retail_crc_of(const std::string &path) {
  if (path.empty()) return 0;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  const BiosBackend *b = bios_backend_for_file(path.c_str(), &crc, &size);
  if (!b || !b->image || b->image->builtin) return 0;
  return b->image->crc32;
}

template <size_t N> void copy_field(char (&dst)[N], const std::string &src) {
  std::snprintf(dst, N, "%s", src.c_str());
}

}  // namespace

void ae_np_lan_reset_seat_side(int seat) {
  if (seat < 0 || seat >= kLanSeats) return;
  g_lnch_lan_slot_bios[seat] = AeLanSlotBios{};
  g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{};
}

void ae_np_lan_set_folder(const std::string &folder) { g_lan_folder = folder; }

std::string ae_np_lan_file() {
  std::string dir = g_lan_folder;
  if (dir.empty()) dir = g_lan_hooks.program_folder ? g_lan_hooks.program_folder() : exe_folder();
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::current_path(ec).string();
  }
  return (std::filesystem::path(dir) / kLanFileName).string();
}

void ae_np_lan_sync_legacy_names(AeLanLobbyState &s) {
  if (s.seat_count < 2) s.seat_count = 2;
  if (s.seat_count > kLanSeats) s.seat_count = kLanSeats;
  if (s.host_seat < 0 || s.host_seat >= s.seat_count) s.host_seat = 0;
  std::string &host = s.seat_names[s.host_seat];
  if (!host.empty()) {
    s.host_name = host;
  } else if (!s.host_name.empty()) {
    host = s.host_name;
  }
  s.peer_name.clear();
  for (int i = 0; i < s.seat_count; ++i) {
    if (i != s.host_seat && !s.seat_names[i].empty()) {
      s.peer_name = s.seat_names[i];
      break;
    }
  }
}

std::string ae_np_lan_state_text(const AeLanLobbyState &in) {
  AeLanLobbyState s = in;
  ae_np_lan_sync_legacy_names(s);
  std::string t;
  t.reserve(256 + s.caps_json.size());
  for (const std::string *line : {&s.room_name, &s.game_name, &s.endpoint, &s.host_name, &s.peer_name}) {
    t += *line;
    t += '\n';
  }
  t += s.started ? "1\n" : "0\n";
  t += std::to_string(s.host_seat) + "\n";
  t += s.password + "\n";
  t += std::to_string(s.session_no ? s.session_no : 1u) + "\n";
  t += std::to_string(s.seat_count) + "\n";
  for (int i = 0; i < s.seat_count; ++i) t += s.seat_names[i] + "\n";
  for (int i = 0; i < s.seat_count; ++i) t += s.seat_ids[i] + "\n";
  if (!s.caps_json.empty()) t += s.caps_json + "\n";
  return t;
}

bool ae_np_lan_state_from_text(const std::string &text, AeLanLobbyState *out) {
  if (!out) return false;
  AeLanLobbyState s;
  LineCursor lc{text};
  std::string line;
  for (std::string *field : {&s.room_name, &s.game_name, &s.endpoint, &s.host_name, &s.peer_name}) lc.next(field);
  lc.next(&line);
  s.started = line == "1";
  lc.next(&line);
  const long long host = lan_number(line);
  s.host_seat = host < 1 ? 0 : (host > kLanSeats ? kLanSeats : static_cast<int>(host));
  lc.next(&s.password);
  lc.next(&line);
  const long long session = lan_number(line);
  if (session > 0 && session <= 0xFFFFFFFFll) s.session_no = static_cast<uint32_t>(session);
  if (!lc.next(&line)) {
    // The older two-seat layout ends before the seat count.
    const bool host_second = s.host_seat == 1;
    s.seat_names[host_second ? 1 : 0] = s.host_name;
    s.seat_names[host_second ? 0 : 1] = s.peer_name;
  } else {
    const long long count = lan_number(line);
    if (count >= 2 && count <= kLanSeats) s.seat_count = static_cast<int>(count);
    for (int i = 0; i < s.seat_count; ++i) lc.next(&s.seat_names[i]);
    for (int i = 0; i < s.seat_count; ++i) lc.next(&s.seat_ids[i]);
  }
  ae_np_lan_sync_legacy_names(s);
  lc.next(&s.caps_json);
  *out = std::move(s);
  return !out->endpoint.empty();
}

bool ae_np_read_lan_state(AeLanLobbyState *out) {
  if (!out) return false;
  if (g_lnch_remote_lan) {
    *out = g_lnch_remote_lan_state;
    ae_np_lan_sync_legacy_names(*out);
    return !out->endpoint.empty();
  }
  std::string text;
  if (file_read_whole(ae_np_lan_file(), text, kLanFileMax) != FileRead::ok) return false;
  return ae_np_lan_state_from_text(text, out);
}

bool ae_np_read_lan_file_state(AeLanLobbyState *out) {
  const bool remote = g_lnch_remote_lan;
  g_lnch_remote_lan = false;
  const bool ok = ae_np_read_lan_state(out);
  g_lnch_remote_lan = remote;
  if (!ok) return false;
  return netplay_lan_game_ok(ae_np_lan_game_name().c_str(), out->game_name.c_str()) != 0;
}

bool ae_np_write_lan_state(const AeLanLobbyState &state) {
  if (g_lnch_remote_lan) {
    g_lnch_remote_lan_state = state;
    ae_np_lan_sync_legacy_names(g_lnch_remote_lan_state);
    return true;
  }
  FileReplaceOptions opts;
  opts.mode = 0600;
  return file_replace(ae_np_lan_file(), ae_np_lan_state_text(state), nullptr, opts);
}

int ae_np_lan_find_slot_by_id(const AeLanLobbyState &s, const char *id) {
  if (!id || !*id) return -1;
  const int count = s.seat_count < kLanSeats ? s.seat_count : kLanSeats;
  for (int i = 0; i < count; ++i)
    if (s.seat_ids[i] == id) return i;
  return -1;
}

int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState &s, const char *name) {
  if (!name || !*name) return -1;
  const int count = s.seat_count < kLanSeats ? s.seat_count : kLanSeats;
  for (int i = 0; i < count; ++i)
    if (i != s.host_seat && s.seat_names[i] == name) return i;
  return -1;
}

std::string ae_np_lan_unique_display_name(const AeLanLobbyState &s, const char *wanted, int own_seat) {
  const std::string base = wanted && *wanted ? wanted : "Player";
  const int count = s.seat_count < kLanSeats ? s.seat_count : kLanSeats;
  auto taken = [&](const std::string &name) {
    for (int i = 0; i < count; ++i)
      if (i != own_seat && s.seat_names[i] == name) return true;
    return false;
  };
  if (!taken(base)) return base;
  char candidate[96];
  for (int n = 2;; ++n) {
    std::snprintf(candidate, sizeof candidate, "%s (%d)", base.c_str(), n);
    if (!taken(candidate)) return candidate;
  }
}

void ae_np_lan_set_random_source(LanRandomFn fn) { g_lan_random = fn; }
void ae_np_lan_forget_player_id() {
  g_lnch_lan_player_id.clear();
  g_id_draw_failed = false;
}

const char *ae_np_lan_local_player_id() {
  if (!g_lnch_lan_player_id.empty()) return g_lnch_lan_player_id.c_str();
  const char *lobby_id = psx_lobby_player_id();
  if (lobby_id && *lobby_id) {
    g_lnch_lan_player_id = lobby_id;
    return g_lnch_lan_player_id.c_str();
  }
  unsigned char b[16];
  if (!lan_random_bytes(b, sizeof b)) {
    // Every pass asks again; the line shows once until a draw succeeds.
    if (!g_id_draw_failed)
      std::fprintf(stderr, "netplay: no LAN player id: the system gave no random bytes\n");
    g_id_draw_failed = true;
    return "";
  }
  g_id_draw_failed = false;
  char id[40];
  std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  g_lnch_lan_player_id = id;
  return g_lnch_lan_player_id.c_str();
}

bool ae_np_lan_new_session_no(uint32_t *out) {
  uint32_t r = 0;
  if (!out) return false;
  if (!lan_random_bytes(&r, sizeof r)) {
    std::fprintf(stderr, "netplay: no LAN room: the system gave no random bytes for its session number\n");
    return false;
  }
  // At least 2, with room to advance one per match for a long time.
  *out = 2 + r % 0x7FFFFFFFu;
  return true;
}

std::string ae_np_lan_game_name() {
  std::string name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
  for (char &c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  if (name.size() > 63) name.resize(63);
  return name;
}

void ae_np_lan_set_hooks(const LanLobbyHooks &hooks) { g_lan_hooks = hooks; }

void ae_np_refresh_bios_offer(const char *bios_hint) {
  const bool allow = g_lan_hooks.allow_openbios && g_lan_hooks.allow_openbios();
  PsxLobbyBiosOffer offer{};
  offer.present = 1;
  offer.can_openbios = allow && psx_bios_bundled() != nullptr;
  offer.prefers_openbios = 1;
  const std::string hint = bios_hint ? bios_hint : "";
  const std::string cached = g_lan_hooks.cached_path ? g_lan_hooks.cached_path() : std::string();
  uint32_t crc = 0;
  if (!hint.empty() && g_lan_hooks.resolve_hint) crc = retail_crc_of(g_lan_hooks.resolve_hint(hint.c_str()));
  if (!crc) crc = retail_crc_of(cached);
  if (!crc && g_lan_hooks.discovered_path) crc = retail_crc_of(g_lan_hooks.discovered_path());
  const bool selectable = psx_bios_has_selectable() != 0;
  offer.can_scph1001 = selectable && crc != 0;
  offer.retail_crc = selectable ? crc : 0;
  std::string chosen = cached;
  if (!hint.empty()) chosen = g_lan_hooks.resolve_hint ? g_lan_hooks.resolve_hint(hint.c_str()) : hint;
  if (retail_crc_of(chosen) != 0) offer.prefers_openbios = 0;
  if (!offer.can_openbios && offer.can_scph1001) offer.prefers_openbios = 0;
  psx_lobby_set_bios_offer(&offer);
}

namespace {
int local_seat() {
  if (g_lnch_hosting_lan) {
    AeLanLobbyState s;
    return ae_np_read_lan_state(&s) ? s.host_seat : -1;
  }
  return g_lnch_lan_my_slot;
}
}  // namespace

void ae_np_lan_sync_local_slot_bios() {
  ae_np_refresh_bios_offer(nullptr);
  const int seat = local_seat();
  const PsxLobbyBiosOffer *o = psx_lobby_bios_offer();
  if (seat < 0 || seat >= kLanSeats || !o || !o->present) return;
  AeLanSlotBios &b = g_lnch_lan_slot_bios[seat];
  b.known = 1;
  b.prefers_openbios = o->prefers_openbios ? 1 : 0;
  b.can_openbios = o->can_openbios ? 1 : 0;
  b.can_scph1001 = o->can_scph1001 ? 1 : 0;
  b.retail_crc = b.can_scph1001 ? o->retail_crc : 0;
  if (!b.can_openbios && !b.can_scph1001) b.can_openbios = 1;
}

void ae_np_lan_sync_local_slot_memcard() {
  const int seat = local_seat();
  const PsxLobbyMemcardOffer *o = psx_lobby_memcard_offer();
  if (seat < 0 || seat >= kLanSeats || !o || !o->present) return;
  g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{1, o->has_card ? 1 : 0, o->share ? 1 : 0};
}

bool ae_np_lan_list_visible() {
  AeLanLobbyState s;
  return ae_np_read_lan_file_state(&s) && !s.started;
}

int ae_np_read_lan_lobby(TarvicLauncherCNetplayLobby *out) {
  AeLanLobbyState s;
  if (!out || !ae_np_read_lan_state(&s)) return 0;
  copy_field(out->room_id, "lan:" + s.endpoint);
  copy_field(out->name, "LAN - " + (s.room_name.empty() ? std::string("Lobby") : s.room_name));
  copy_field(out->game_name, s.game_name.empty() ? std::string("PSX") : s.game_name);
  out->players = named_seats(s);
  out->max_slots = s.seat_count < 2 ? 2 : s.seat_count;
  out->has_password = s.password.empty() ? 0 : 1;
  out->rtt_ms = (g_lnch_hosting_lan || g_lnch_lan_latency_ms) ? 0 : -1;
  return 1;
}

void ae_np_lan_atexit_cleanup() {
  if (!g_lnch_hosting_lan) return;
  std::error_code ec;
  std::filesystem::remove(ae_np_lan_file(), ec);
  g_lnch_hosting_lan = false;
}

}  // namespace KelvantorV4
