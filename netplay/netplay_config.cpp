// Netplay start settings: defaults, environment overrides, the address texts
// and the execution identity.
#include "netplay/netplay_config.h"

#include <cstdlib>
#include <cstring>

#include "core/hash.h"
#include "core/le_bytes.h"
#include "kelvantor_version.h"
#include "netplay/netplay_upcalls.h"

namespace {

// Fields whose over-long text a filler refused (PSX_NETPLAY_ADDR_ bits).
int s_refused_addresses = 0;

const char *env_text(const char *name) {
  const char *v = std::getenv(name);
  return v && v[0] ? v : nullptr;
}

bool first_not_zero(const char *v) { return v[0] != '0'; }

char *address_field(PsxNetplayConfig *cfg, int field) {
  if (!cfg) return nullptr;
  if (field == PSX_NETPLAY_ADDR_BIND) return cfg->bind;
  if (field == PSX_NETPLAY_ADDR_PEER) return cfg->peer;
  return nullptr;
}

constexpr char kContentTag[] = "kelvantor-netplay-content";
static_assert(sizeof kContentTag - 1 == 25, "the domain tag is 25 bytes");

void hex64(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = '\0';
}

}  // namespace

extern "C" {

void psx_netplay_config_defaults(PsxNetplayConfig *cfg) {
  if (!cfg) return;
  std::memset(cfg, 0, sizeof *cfg);
  for (int32_t &p : cfg->port_of_slot) p = -1;
  cfg->seat_count = 2;
  cfg->input_player = -1;
  cfg->delay = 2;
  cfg->prediction = 4;
  cfg->session_id = 1;
  std::strcpy(cfg->bind, "0.0.0.0:7777");
  s_refused_addresses = 0;
}

int psx_netplay_config_set_address_n(PsxNetplayConfig *cfg, int field, const char *text, size_t capacity) {
  char *dst = address_field(cfg, field);
  if (!dst) return -1;
  const size_t len = text ? strnlen(text, capacity) : 0;
  if (len > 63) {
    // Kept cut only so that messages can show it: the start refuses it.
    std::memcpy(dst, text, 63);
    dst[63] = '\0';
    s_refused_addresses |= field;
    return -1;
  }
  if (len) std::memcpy(dst, text, len);
  std::memset(dst + len, 0, 64 - len);
  s_refused_addresses &= ~field;
  return 0;
}

int psx_netplay_config_set_address(PsxNetplayConfig *cfg, int field, const char *text) {
  return psx_netplay_config_set_address_n(cfg, field, text, 64);
}

int psx_netplay_config_refused_addresses(void) { return s_refused_addresses; }

void psx_netplay_apply_env(PsxNetplayConfig *cfg) {
  if (!cfg) return;
  const char *v = nullptr;
  if ((v = env_text("PSX_NETPLAY")) && first_not_zero(v)) cfg->enabled = 1;
  if ((v = env_text("PSX_NET_SLOT"))) cfg->local_slot = std::atoi(v);
  if ((v = env_text("PSX_NET_SLOTS"))) cfg->seat_count = std::atoi(v);
  if ((v = env_text("PSX_NET_INPUT_PLAYER"))) cfg->input_player = std::atoi(v);
  if ((v = env_text("PSX_NET_DELAY"))) cfg->delay = std::atoi(v);
  if ((v = env_text("PSX_NET_PREDICTION"))) cfg->prediction = std::atoi(v);
  if ((v = env_text("PSX_NET_SESSION_ID"))) cfg->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  if ((v = env_text("PSX_NET_BIND"))) psx_netplay_config_set_address(cfg, PSX_NETPLAY_ADDR_BIND, v);
  if ((v = env_text("PSX_NET_PEER"))) psx_netplay_config_set_address(cfg, PSX_NETPLAY_ADDR_PEER, v);
  if ((v = env_text("PSX_NET_TRANSPORT"))) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
    if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
  }
  if ((v = env_text("PSX_NET_FORCE_TURN")) && first_not_zero(v)) cfg->force_turn = 1;
  if ((v = env_text("PSX_NET_MODE"))) {
    if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->rollback = 1;
    if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->rollback = 0;
  }
  if ((v = env_text("PSX_NET_GUEST_MEMCARD"))) cfg->guest_memcard = first_not_zero(v) ? 1 : 0;
  if ((v = env_text("PSX_NET_HOST_SPECTATES"))) cfg->host_spectates = first_not_zero(v) ? 1 : 0;
  if (!np_up::rollback_supported()) cfg->rollback = 0;
}

void psx_netplay_config_set_plan_content(PsxNetplayConfig *cfg, int negotiation, int lan, int room_agreed,
                                         const char *plan_fp) {
  if (!cfg) return;
  std::memset(cfg->content, 0, sizeof cfg->content);
  if (!negotiation || (!lan && room_agreed) || !plan_fp) return;
  std::memcpy(cfg->content, plan_fp, strnlen(plan_fp, sizeof cfg->content - 1));
}

const char *kelvantor_netplay_content_tag(void) { return kContentTag; }

const char *kelvantor_netplay_build_constant(void) {
  // Fixed by the program's name and version: every build of one version
  // carries the same constant, whatever its timestamp or build folder.
  static char identity[65];
  if (!identity[0]) {
    static const char kSeed[] = KELVANTOR_NAME " " KELVANTOR_VERSION;
    uint8_t digest[32];
    psx_sha256_compute(kSeed, sizeof kSeed - 1, digest);
    hex64(digest, identity);
  }
  return identity;
}

uint32_t kelvantor_netplay_cycle_word(uint32_t scale_config, int batched) {
  return 0x6C000000u | (batched ? 0x00010000u : 0u) | (scale_config & 0xFFFFu);
}

int kelvantor_netplay_execution_identity(const char *content, uint32_t cycle_word, char out[65]) {
  const char *c = content ? content : "";
  const size_t len = strnlen(c, 65);
  if (!out || (len != 0 && len != 64)) return -1;
  char lowered[65] = {};
  for (size_t i = 0; i < len; ++i) {
    char ch = c[i];
    if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return -1;
    lowered[i] = ch;
  }
  uint8_t word[4];
  le_bytes::put32(word, cycle_word);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, kContentTag, 25);
  psx_sha256_update(&ctx, kelvantor_netplay_build_constant(), 64);
  psx_sha256_update(&ctx, lowered, len);
  psx_sha256_update(&ctx, word, sizeof word);
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  hex64(digest, out);
  return 0;
}

NpUpcalls netplay_upcalls = {};

}  // extern "C"
