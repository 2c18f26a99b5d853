// State identity digests.
#include "state/stateio_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/hash.h"
#include "state/disc_digest.h"

extern char **environ;

namespace {

std::string s_exe_digest, s_route_digest;
bool s_exe_done = false, s_route_done = false;
std::string s_binding_path, s_binding_text;

bool no_digest(char *out) {
  if (out) out[0] = 0;
  return false;
}

const char *const kIgnored[] = {"PSX_E_SURVEY",
                                "PSX_LOAD_SLOT",
                                "PSX_INPUT_ROUTE_FILE",
                                "PSX_TAS_RESUME_STATE",
                                "PSX_TAS_SAVE_STATE_AT",
                                "PSX_TAS_SAVE_STATE_PATH",
                                "PSX_TAS_PERTURB_RESTORE",
                                "PSX_TAS_RESUME_MANIFEST",
                                "PSX_STARVATION_TIMEOUT_US",
                                "PSX_INPUT_ROUTE_CAPTURE_DIR",
                                "PSX_SOURCE_GPU_COMMAND_WINDOW",
                                "PSX_TAS_RESUME_DISC_RELOCATION",
                                "PSX_TAS_RESUME_SPU_KEYOFF_FROM",
                                "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",
                                "PSX_SOURCE_CPU_BOUNDARY_WINDOW",
                                "PSX_TAS_RESUME_COMPATIBLE_BUILD",
                                "PSX_TAS_RESUME_LEGACY_CLOCK_PATH",
                                "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256",
                                "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION"};

std::string name_of(const std::string &entry) { return entry.substr(0, entry.find('=')); }

bool config_digest_hex(char out[65], bool bind_content, const char *legacy_clock_path, bool drop_spu_keyoff) {
  std::vector<std::string> entries;
  for (char **e = environ; e && *e && entries.size() < 512; ++e) {
    const std::string entry = *e;
    const std::string name = name_of(entry);
    if (name.size() < 4 || name.compare(0, 4, "PSX_") != 0) continue;
    if (std::find_if(std::begin(kIgnored), std::end(kIgnored), [&](const char *n) { return name == n; }) !=
        std::end(kIgnored))
      continue;
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end());
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  for (const std::string &entry : entries) {
    const std::string name = name_of(entry);
    const std::string value = entry.size() > name.size() ? entry.substr(name.size() + 1) : "";
    std::string text = entry;
    if (drop_spu_keyoff && name == "PSX_SPU_KEYOFF_MODEL") continue;
    if (legacy_clock_path && name == "PSX_CD_SOURCE_CLOCK_TAPE") {
      text = name + "=" + legacy_clock_path;
    } else if (bind_content && (name == "PSX_REPLAY_FILE" || name == "PSX_CD_SOURCE_CLOCK_TAPE") && !value.empty()) {
      char binding[128];
      if (source_stateio_content_binding(value.c_str(), binding, sizeof binding)) text = name + "=" + binding;
    }
    text += '\n';
    psx_sha256_update(&ctx, text.data(), text.size());
  }
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  digest_hex(d, 32, out);
  return true;
}

bool legacy_hex(char out[65], bool drop_spu_keyoff) {
  const char *path = std::getenv("PSX_TAS_RESUME_LEGACY_CLOCK_PATH");
  if (!path || !*path) return config_digest_hex(out, false, nullptr, drop_spu_keyoff);
  if (std::strchr(path, '\n') || std::strchr(path, '\r')) return no_digest(out);
  const char *want = std::getenv("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256");
  const char *tape = std::getenv("PSX_CD_SOURCE_CLOCK_TAPE");
  if (!want || std::strlen(want) != 64 || !tape || !*tape) return no_digest(out);
  char have[65];
  if (!source_stateio_file_sha256(tape, have) || std::strcmp(have, want) != 0) return no_digest(out);
  return config_digest_hex(out, false, path, drop_spu_keyoff);
}

}  // namespace

extern "C" {

bool source_stateio_file_sha256(const char *path, char out[65]) {
  if (!out) return false;
  out[0] = 0;
  if (!path || !*path) return false;
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<uint8_t> buf(65536);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) psx_sha256_update(&ctx, buf.data(), n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  if (!ok) return false;
  digest_hex(d, 32, out);
  return true;
}

bool source_stateio_exe_sha256(char out[65]) {
  if (!out) return false;
  if (!s_exe_done) {
    char link[1024];
    const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
    if (n < 1 || n > 1022) return no_digest(out);
    link[n] = 0;
    char hex[65];
    if (!source_stateio_file_sha256(link, hex)) return no_digest(out);
    s_exe_digest = hex;
    s_exe_done = true;
  }
  std::snprintf(out, 65, "%s", s_exe_digest.c_str());
  return true;
}

bool source_stateio_route_sha256(char out[65]) {
  if (!out) return false;
  if (!s_route_done) {
    char hex[65];
    if (!source_stateio_file_sha256(std::getenv("PSX_INPUT_ROUTE_FILE"), hex)) return no_digest(out);
    s_route_digest = hex;
    s_route_done = true;
  }
  std::snprintf(out, 65, "%s", s_route_digest.c_str());
  return true;
}

bool source_stateio_content_binding(const char *path, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  if (!out || !path || !*path || std::strlen(path) >= 1024) return false;
  if (s_binding_path != path || s_binding_text.empty()) {
    char hex[65];
    if (!source_stateio_file_sha256(path, hex)) return false;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    const bool sought = std::fseek(f, 0, SEEK_END) == 0;
    const long long size = sought ? std::ftell(f) : -1;
    std::fclose(f);
    if (size < 0) return false;
    char text[160];
    std::snprintf(text, sizeof text, "content:%s:%lld", hex, size);
    s_binding_path = path;
    s_binding_text = text;
  }
  if (s_binding_text.size() >= capacity || s_binding_text.size() > 127) return false;
  std::snprintf(out, capacity, "%s", s_binding_text.c_str());
  return true;
}

bool source_stateio_config_digest_hex(char out[65]) { return out && config_digest_hex(out, true, nullptr, false); }

bool source_stateio_config_digest_legacy_hex(char out[65]) { return out && legacy_hex(out, false); }

bool source_stateio_config_digest_spu_keyoff_legacy_hex(char out[65], bool with_legacy_clock) {
  if (!out) return false;
  const char *state = std::getenv("PSX_TAS_RESUME_STATE");
  if (!env_is("PSX_TAS_RESUME_SPU_KEYOFF_FROM", "unversioned") || !env_is("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9") ||
      !env_is("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1") || !state || !*state)
    return no_digest(out);
  return with_legacy_clock ? legacy_hex(out, true) : config_digest_hex(out, true, nullptr, true);
}

bool source_stateio_config_digest_accepts(const char *digest, int *kind) {
  if (!digest) return false;
  char d[65];
  auto match = [&](bool made, int k) {
    if (!made || std::strcmp(d, digest) != 0) return false;
    if (kind) *kind = k;
    return true;
  };
  return match(source_stateio_config_digest_hex(d), 0) || match(source_stateio_config_digest_legacy_hex(d), 1) ||
         match(source_stateio_config_digest_spu_keyoff_legacy_hex(d, false), 2) ||
         match(source_stateio_config_digest_spu_keyoff_legacy_hex(d, true), 3);
}

}  // extern "C"

namespace KelvantorV4::stateio_digest_test {
void reset_caches() {
  s_exe_digest.clear();
  s_route_digest.clear();
  s_exe_done = s_route_done = false;
  s_binding_path.clear();
  s_binding_text.clear();
}
}  // namespace KelvantorV4::stateio_digest_test
