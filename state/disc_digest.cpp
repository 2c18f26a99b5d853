#include "state/disc_digest.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/outside_file.h"
#include "state/build_pin.h"
#include "state/input_route.h"

namespace {

constexpr size_t kPiece = 1u << 20;
constexpr uint64_t kSpot = 65536;
constexpr size_t kCueMax = 1048576;
constexpr size_t kPathMax = 4095;

std::atomic<int> s_cancel{0};
std::atomic<uint64_t> s_pieces{0};
std::string s_cache_path;

struct CachedDigest {
  bool valid = false;
  uint32_t kind = 0;
  uint8_t digest[32] = {};
};

struct Holder {
  std::string serial, disc_path, bios_name;
  CachedDigest full, cached;
  std::vector<std::string> roster;
};
Holder s_route;

std::string cut(const char *text, size_t max) {
  std::string s = text ? text : "";
  if (s.size() > max) s.resize(max);
  return s;
}

std::string bios_name_of(const char *path) {
  std::string p = path ? path : "";
  const size_t slash = p.find_last_of("/\\");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  const size_t dot = p.rfind('.');
  if (dot != std::string::npos && dot != 0) p.resize(dot);
  if (p.size() > 127) p.resize(127);
  return p;
}

bool is_lower_hex(const std::string &s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_decimal(const std::string &s, bool sign) {
  size_t i = sign && !s.empty() && s[0] == '-' ? 1 : 0;
  if (i >= s.size() || s.size() - i > 19) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool spot_digest(const KelvantorV4::OutsideFile &file, std::string *hex) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<uint8_t> buf(kSpot);
  const uint64_t size = file.size();
  bool ok = true;
  const size_t first = size_t(size < kSpot ? size : kSpot);
  ok = file.read_at(0, buf.data(), first) == first;
  if (ok) psx_sha256_update(&ctx, buf.data(), first);
  if (ok && size > kSpot) {
    ok = file.read_at(size - kSpot, buf.data(), kSpot) == kSpot;
    if (ok) psx_sha256_update(&ctx, buf.data(), kSpot);
  }
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  if (!ok) return false;
  char h[17];
  digest_hex(d, 8, h);
  *hex = h;
  return true;
}

// Splits a cache line into its five fields; false for any other form.
bool parse_cache_line(const std::string &line, std::string f[5]) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t tab = line.find('\t', at);
    if (tab == std::string::npos) return false;
    f[i] = line.substr(at, tab - at);
    at = tab + 1;
  }
  f[4] = line.substr(at);
  return is_decimal(f[0], false) && is_decimal(f[1], true) && is_lower_hex(f[2], 16) && is_lower_hex(f[3], 64) &&
         !f[4].empty();
}

bool hex_to_bytes(const std::string &hex, uint8_t *out, size_t n) {
  if (hex.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out[i] = uint8_t(v(hex[2 * i]) << 4 | v(hex[2 * i + 1]));
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// One cue line: 1 when it is a BINARY FILE line (name out), 0 when it is not
// a FILE line, -1 when it is a malformed FILE line.
int cue_file_line(const std::string &line, std::string *name) {
  size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  if (!word_ci(line.c_str() + i, "FILE")) return 0;
  i += 4;
  if (i < line.size() && (std::isalnum(uint8_t(line[i])) || line[i] == '_')) return 0;
  const size_t gap = i;
  while (i < line.size() && is_space(line[i])) ++i;
  if (i == gap || i >= line.size() || line[i] != '"') return -1;
  const size_t close = line.find('"', i + 1);
  if (close == std::string::npos || close == i + 1 || close - i - 1 > kPathMax) return -1;
  *name = line.substr(i + 1, close - i - 1);
  i = close + 1;
  const size_t gap2 = i;
  while (i < line.size() && is_space(line[i])) ++i;
  if (i == gap2 || !word_ci(line.c_str() + i, "BINARY")) return -1;
  i += 6;
  while (i < line.size() && is_space(line[i])) ++i;
  return i == line.size() ? 1 : -1;
}

const char *input_route_boot_mode_text_impl(int hle, int boot_skip) {
  return hle ? (boot_skip ? "hle" : "hle-calls") : (boot_skip ? "hle-boot" : "lle");
}

// The identity record of a holder: present, pin, serial, BIOS name, boot
// mode and disc digest; the other fields stay as the caller left them.
void fill_identity(InputRouteInfo *out, const Holder &h, const char *pin, const CachedDigest &d, int hle,
                   int boot_skip) {
  out->identity_present = 1;
  std::snprintf(out->build_pin, sizeof out->build_pin, "%s", pin);
  std::snprintf(out->disc_serial, sizeof out->disc_serial, "%s", h.serial.c_str());
  std::snprintf(out->bios_name, sizeof out->bios_name, "%s", h.bios_name.c_str());
  std::snprintf(out->boot_mode, sizeof out->boot_mode, "%s", input_route_boot_mode_text_impl(hle, boot_skip));
  out->disc_digest_kind = d.kind;
  std::memcpy(out->disc_digest, d.digest, 32);
}

void set_holder_product(Holder &h, const char *serial, const char *path) {
  h.serial = cut(serial, 127);
  h.disc_path = cut(path, kPathMax);
  h.full = CachedDigest{};
  h.cached = CachedDigest{};
}

}  // namespace

void digest_hex(const uint8_t *bytes, size_t n, char *out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[2 * n] = 0;
}

bool word_ci(const char *text, const char *word) {
  if (!text || !word) return false;
  for (; *word; ++word, ++text)
    if (!*text || std::toupper(uint8_t(*text)) != uint8_t(*word)) return false;
  return true;
}

int disc_digest_cache_cancel(int flag) {
  s_cancel.store(flag ? 1 : 0);
  return flag ? 1 : 0;
}

void disc_digest_cache_set_path(const char *path) { s_cache_path = cut(path, 1023); }
const char *disc_digest_cache_path() { return s_cache_path.c_str(); }

int sha256_file(const char *path, uint8_t out[32]) {
  if (!path || !*path) return 0;
  KelvantorV4::OutsideFile file;
  if (!file.open(path)) return 0;
  std::vector<uint8_t> buf(kPiece);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  uint64_t at = 0;
  bool ok = true;
  while (true) {
    if (s_cancel.load()) {
      ok = false;
      break;
    }
    const size_t got = file.read_at(at, buf.data(), kPiece);
    s_pieces.fetch_add(1);
    if (got) psx_sha256_update(&ctx, buf.data(), got);
    at += got;
    if (got < kPiece) {
      ok = at == file.size();
      break;
    }
  }
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  if (!ok) return 0;
  std::memcpy(out, d, 32);
  return 1;
}

uint64_t disc_digest_pieces_read() { return s_pieces.load(); }

int disc_digest_full_sha256(const char *path, uint8_t out[32]) { return path && *path ? sha256_file(path, out) : 0; }

int disc_digest_cache_sha256(const char *path, uint8_t out[32]) {
  if (!path || !*path) return 0;
  if (s_cache_path.empty()) return sha256_file(path, out);
  struct stat st {};
  if (::stat(path, &st) != 0) return 0;
  KelvantorV4::OutsideFile file;
  if (!file.open(path)) return 0;
  std::string spot;
  if (!spot_digest(file, &spot)) return 0;
  const std::string size = std::to_string(uint64_t(st.st_size));
  const std::string mtime = std::to_string(int64_t(st.st_mtime));
  std::string found;
  if (std::FILE *cache = std::fopen(s_cache_path.c_str(), "rb")) {
    std::string line;
    int c;
    bool overlong = false;
    auto finish = [&] {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      std::string f[5];
      if (!overlong && parse_cache_line(line, f) && f[0] == size && f[1] == mtime && f[2] == spot && f[4] == path)
        found = f[3];
      line.clear();
      overlong = false;
    };
    while ((c = std::fgetc(cache)) != EOF) {
      if (c == '\n') {
        finish();
        continue;
      }
      if (line.size() >= 1151) overlong = true;
      else line.push_back(char(c));
    }
    if (!line.empty()) finish();
    std::fclose(cache);
  }
  if (!found.empty() && hex_to_bytes(found, out, 32)) return 1;
  uint8_t d[32];
  if (!sha256_file(path, d)) return 0;
  if (std::FILE *cache = std::fopen(s_cache_path.c_str(), "ab")) {
    char hex[65];
    digest_hex(d, 32, hex);
    std::fprintf(cache, "%s\t%s\t%s\t%s\t%s\n", size.c_str(), mtime.c_str(), spot.c_str(), hex, path);
    std::fclose(cache);
  }
  std::memcpy(out, d, 32);
  return 1;
}

const char *disc_digest_path(const char *path, uint32_t *kind, uint8_t digest[32], int use_cache) {
  if (!path || !*path) return "no disc is mounted";
  auto hash = [&](const char *p, uint8_t out[32]) {
    return use_cache ? disc_digest_cache_sha256(p, out) : disc_digest_full_sha256(p, out);
  };
  uint8_t own[32];
  if (!hash(path, own)) return "cannot read the disc image";
  const size_t len = std::strlen(path);
  if (len < 4 || !word_ci(path + len - 4, ".CUE")) {
    *kind = DISC_DIGEST_FILE;
    std::memcpy(digest, own, 32);
    return nullptr;
  }
  std::string text;
  if (!KelvantorV4::read_outside_file(path, kCueMax, text, nullptr)) return "cannot read the cue sheet";
  std::string prefix(path);
  const size_t slash = prefix.find_last_of("/\\");
  prefix = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  char hex[65];
  digest_hex(own, 32, hex);
  psx_sha256_update(&ctx, hex, 64);
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int tracks = 0;
  const char *error = nullptr;
  while (at <= text.size() && !error) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::string name;
    const int r = cue_file_line(line, &name);
    if (r == 0) continue;
    if (r < 0) {
      error = "cue FILE line is not a quoted BINARY track";
      break;
    }
    const std::string track = prefix + name;
    if (track.size() >= 4096) {
      error = "cue track path too long";
      break;
    }
    uint8_t td[32];
    if (!hash(track.c_str(), td)) {
      error = "cannot read a cue track";
      break;
    }
    digest_hex(td, 32, hex);
    psx_sha256_update(&ctx, "\n", 1);
    psx_sha256_update(&ctx, hex, 64);
    ++tracks;
  }
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  if (error) return error;
  if (!tracks) return "cue sheet has no tracks";
  *kind = DISC_DIGEST_CUE;
  std::memcpy(digest, d, 32);
  return nullptr;
}

// --- The input-route holder ---

void input_route_session_set_product(const char *disc_serial, const char *disc_path, const char *bios_path) {
  set_holder_product(s_route, disc_serial, disc_path);
  s_route.bios_name = bios_name_of(bios_path);
}

const char *input_route_session_set_disc(const char *disc_serial, const char *disc_path) {
  set_holder_product(s_route, disc_serial, disc_path);
  return s_route.disc_path.c_str();
}

int input_route_session_set_disc_roster(const char *const *paths, int count) {
  s_route.roster.clear();
  if (count == 0) return 1;
  if (count < 0 || count > int(INPUT_ROUTE_MAX_DISCS) || !paths) return 0;
  std::vector<std::string> roster;
  for (int i = 0; i < count; ++i) {
    if (!paths[i] || !*paths[i] || std::strlen(paths[i]) > kPathMax) return 0;
    roster.emplace_back(paths[i]);
  }
  s_route.roster = std::move(roster);
  return 1;
}

int input_route_roster_count() { return int(s_route.roster.size()); }

const char *input_route_roster_path(int disc) {
  if (disc < 1 || disc > int(s_route.roster.size())) return nullptr;
  return s_route.roster[size_t(disc) - 1].c_str();
}

int input_route_session_prefetch_disc_digest() {
  if (s_route.full.valid || s_route.cached.valid) return 1;
  CachedDigest c;
  if (disc_digest_path(s_route.disc_path.c_str(), &c.kind, c.digest, 1)) return 0;
  c.valid = true;
  s_route.cached = c;
  return 1;
}

int input_route_session_asset_digest(const char *path, uint32_t *kind, uint8_t digest[32]) {
  if (!kind || !digest) return 0;
  return disc_digest_path(path, kind, digest, 0) == nullptr ? 1 : 0;
}

const char *input_route_identity_serial() { return s_route.serial.c_str(); }
const char *input_route_identity_bios_name() { return s_route.bios_name.c_str(); }

const char *input_route_identity_full_digest(uint32_t *kind, uint8_t digest[32]) {
  if (!s_route.full.valid) {
    CachedDigest c;
    if (const char *e = disc_digest_path(s_route.disc_path.c_str(), &c.kind, c.digest, 0)) return e;
    c.valid = true;
    s_route.full = c;
  }
  *kind = s_route.full.kind;
  std::memcpy(digest, s_route.full.digest, 32);
  return nullptr;
}

const char *input_route_boot_mode_text(int hle, int boot_skip) { return input_route_boot_mode_text_impl(hle, boot_skip); }

int input_route_session_identity(InputRouteInfo *out, int hle, int boot_skip, char *error, size_t size) {
  auto fail = [&](const char *text) {
    if (error && size) std::snprintf(error, size, "%s", text);
    return 0;
  };
  if (!out) return fail("no identity record");
  if (s_route.serial.empty() || s_route.bios_name.empty())
    return fail("a disc with a boot serial and a BIOS file are required");
  CachedDigest use = s_route.full.valid ? s_route.full : s_route.cached;
  if (!use.valid) {
    if (const char *e = disc_digest_path(s_route.disc_path.c_str(), &use.kind, use.digest, 1)) return fail(e);
    use.valid = true;
    s_route.cached = use;
  }
  fill_identity(out, s_route, "0000000000000000000000000000000000000000", use, hle, boot_skip);
  return 1;
}

// --- The replay identity holder ---
// Touched only under the host's identity lock (the prefetch worker holds it
// while it hashes).

namespace {
Holder s_replay;

bool pin_ok(const char *pin) {
  if (!pin || std::strlen(pin) != 40) return false;
  for (int i = 0; i < 40; ++i)
    if (!((pin[i] >= '0' && pin[i] <= '9') || (pin[i] >= 'a' && pin[i] <= 'f'))) return false;
  return true;
}
}  // namespace

const char *replay_identity_build_pin() {
  static const char *const pin = pin_ok(KELVANTOR_BUILD_PIN) ? KELVANTOR_BUILD_PIN
                                                             : "0000000000000000000000000000000000000000";
  return pin;
}

void replay_identity_set_product(const char *disc_serial, const char *disc_path, const char *bios_path) {
  set_holder_product(s_replay, disc_serial, disc_path);
  s_replay.bios_name = bios_name_of(bios_path);
}

const char *replay_identity_set_disc(const char *disc_serial, const char *disc_path) {
  set_holder_product(s_replay, disc_serial, disc_path);
  return s_replay.disc_path.c_str();
}

const char *replay_disc_digest(uint32_t *kind, uint8_t digest[32]) {
  if (!s_replay.cached.valid) {
    CachedDigest c;
    if (const char *e = disc_digest_path(s_replay.disc_path.c_str(), &c.kind, c.digest, 1)) return e;
    c.valid = true;
    s_replay.cached = c;
  }
  if (kind) *kind = s_replay.cached.kind;
  if (digest) std::memcpy(digest, s_replay.cached.digest, 32);
  return nullptr;
}

int replay_identity_prefetch_disc_digest() { return replay_disc_digest(nullptr, nullptr) == nullptr ? 1 : 0; }

int replay_identity_identity(InputRouteInfo *out, int hle, int boot_skip, char *error, size_t size) {
  auto fail = [&](const char *text) {
    if (error && size) std::snprintf(error, size, "%s", text);
    return 0;
  };
  if (!out) return fail("no identity record");
  if (s_replay.serial.empty() || s_replay.bios_name.empty())
    return fail("a disc with a boot serial and a BIOS file are required");
  uint32_t kind = 0;
  uint8_t digest[32];
  if (const char *e = replay_disc_digest(&kind, digest)) return fail(e);
  CachedDigest use;
  use.valid = true;
  use.kind = kind;
  std::memcpy(use.digest, digest, 32);
  fill_identity(out, s_replay, replay_identity_build_pin(), use, hle, boot_skip);
  return 1;
}

const char *replay_identity_serial() { return s_replay.serial.c_str(); }
