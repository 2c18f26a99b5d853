// A session's mod plan: commit (disc check, digest, media preparation,
// resolution) and installation (stock overlay checks, the derived disc,
// saving the selection and making the plan the committed one).
#include "mods/mod_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_file.h"
#include "cdrom/disc_launch.h"
#include "cdrom/iso_reader.h"
#include "core/file_io.h"
#include "core/hash.h"
#include "core/process.h"
#include "core/text.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_features.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

thread_local const ModProgressCallback *active_prepare_progress = nullptr;

bool fail_into(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

std::string hex_digest(PsxSha256Ctx &ctx) {
  uint8_t out[32];
  psx_sha256_final(&ctx, out);
  static const char *digits = "0123456789abcdef";
  std::string text(64, '0');
  for (int i = 0; i < 32; ++i) {
    text[size_t(i) * 2] = digits[out[i] >> 4];
    text[size_t(i) * 2 + 1] = digits[out[i] & 15];
  }
  return text;
}

bool matches_game(const ModTarget &t, const std::string &game_id) { return t.game_id == "*" || t.game_id == game_id; }

// Hashes the stock bytes under one overlay of a CHD image.
bool hash_chd_range(const std::string &disc, const ModResolution::Overlay &o, std::string &digest, std::string &error) {
  PS1::ISOReader reader;
  if (!reader.Open(disc)) return fail_into(&error, "cannot open stock CHD range: " + disc);
  const bool raw = o.target == ModPatchTarget::disc_raw;
  const uint64_t size = raw ? 2352 : 2048;
  uint64_t sector = o.offset / size;
  uint64_t pos = o.offset % size;
  uint64_t remaining = o.data.size();
  std::vector<uint8_t> buf(2352);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  while (remaining > 0) {
    if (sector >= reader.GetSectorCount()) {
      hex_digest(ctx);
      return fail_into(&error, "overlay expected range exceeds stock CHD");
    }
    const bool ok =
        raw ? reader.ReadRawSector(uint32_t(sector), buf.data()) : reader.ReadSector(uint32_t(sector), buf.data());
    if (!ok) {
      hex_digest(ctx);
      return fail_into(&error, "cannot decode stock CHD overlay range");
    }
    const uint64_t n = std::min(size - pos, remaining);
    psx_sha256_update(&ctx, buf.data() + pos, n);
    remaining -= n;
    pos = 0;
    ++sector;
  }
  digest = hex_digest(ctx);
  return true;
}

// Hashes the stock bytes under one overlay of a cue/bin or plain image.
bool hash_image_range(const std::string &disc, const ModResolution::Overlay &o, std::string &digest,
                      std::string &error) {
  std::string why;
  const std::string raw_path = raw_image_path(disc, &why);
  if (raw_path.empty()) return fail_into(&error, why);
  // Opened like every disc file: a FIFO or device in the image's place is
  // refused without blocking.
  PS1::DiscFile in;
  if (!in.open(raw_path, 0, &why)) {
    // A missing image needs no further word; anything else there is named.
    struct stat st;
    const bool there = ::lstat(raw_path.c_str(), &st) == 0;
    return fail_into(&error, "cannot open stock image range: " + raw_path + (there ? " (" + why + ")" : ""));
  }
  const uint64_t end = in.size();
  bool raw_sectors = false;
  const bool user = o.target == ModPatchTarget::disc_user;
  if (user && !PS1::ISOReader::FirstFileIsRaw(disc, &raw_sectors))
    return fail_into(&error, "cannot determine stock image sector geometry: " + disc);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<char> buf(2048);
  uint64_t done = 0;
  const uint64_t length = o.data.size();
  while (done < length) {
    const uint64_t at = o.offset + done;
    uint64_t chunk = std::min<uint64_t>(2048, length - done);
    uint64_t file_pos = at;
    if (user && raw_sectors) {
      chunk = std::min<uint64_t>(chunk, 2048 - at % 2048);
      file_pos = (at / 2048) * 2352 + 24 + at % 2048;
    }
    if (file_pos > end || chunk > end - file_pos) {
      hex_digest(ctx);
      return fail_into(&error, "overlay expected range exceeds stock image");
    }
    if (in.read_at(file_pos, buf.data(), size_t(chunk)) != chunk) {
      hex_digest(ctx);
      return fail_into(&error, "cannot read stock image overlay range");
    }
    psx_sha256_update(&ctx, buf.data(), chunk);
    done += chunk;
  }
  digest = hex_digest(ctx);
  return true;
}

bool verify_overlays(const ModResolution &plan, const std::string &disc, std::string &error) {
  LaunchTimingMark timing(HostLaunchStage::overlay_verify);
  const bool chd = text_to_lower(fs::path(disc).extension().string()) == ".chd";
  for (const ModResolution::Overlay &o : plan.overlays) {
    if (o.expected_sha256.empty()) continue;
    std::string digest;
    if (!(chd ? hash_chd_range(disc, o, digest, error) : hash_image_range(disc, o, digest, error))) return false;
    if (digest != o.expected_sha256)
      return fail_into(&error, o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed");
  }
  timing.set_success(true);
  return true;
}

// The decoder a derived disc is built with.
fs::path decoder_path() {
  const char *env = std::getenv("KELVANTOR_XDELTA3");
  if (env && env[0]) return env;
  return mod_runtime_root().parent_path() / "xdelta3";
}

bool regular_file(const fs::path &p, uint64_t *size) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  const uint64_t n = fs::file_size(p, ec);
  if (ec) return false;
  if (size) *size = n;
  return true;
}

// Builds or reuses the derived disc of the plan; its path in `out`.
bool prepare_derived_disc(const ModResolution &plan, const std::string &disc, std::string &out, std::string &error) {
  LaunchTimingMark timing(HostLaunchStage::derived_disc);
  RuntimeMods &s = mod_runtime_state();
  const ModResolution::DerivedDisc &d = plan.derived_discs.front();
  const std::string label = d.package_id;
  std::string patch_digest;
  if (!disc_content_sha256(d.patch, &patch_digest, &s.last_error) || patch_digest.empty()) {
    if (d.patch_sha256.empty() && !s.last_error.empty()) return fail_into(&error, s.last_error);
    return fail_into(&error, label + ": derived-disc patch checksum failed");
  }
  if (patch_digest != d.patch_sha256) return fail_into(&error, label + ": derived-disc patch checksum failed");
  const fs::path cache_dir = mod_runtime_root() / "cache";
  // The cache file is named by the plan's fingerprint only when that is a
  // digest; a title plan's may be its profile's version text, which then
  // names the file through its own digest, never as a path of its own.
  std::string cache_name = plan.fingerprint;
  if (!mod_sha256_text(cache_name)) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, cache_name.data(), cache_name.size());
    cache_name = hex_digest(ctx);
  }
  const fs::path cache = cache_dir / (cache_name + ".bin");
  if (valid_cached_disc(cache, d)) {
    out = cache.string();
    timing.set_success(true);
    return true;
  }
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail_into(&error, "cannot create derived-disc cache: " + ec.message());
  const fs::path decoder = decoder_path();
  if (!regular_file(decoder, nullptr))
    return fail_into(&error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
  std::string why;
  const std::string source = raw_image_path(disc, &why);
  if (source.empty()) return fail_into(&error, why);
  const fs::path tmp = cache_dir / (cache_name + ".tmp." + std::to_string(::getpid()));
  fs::remove(tmp, ec);
  std::printf("kelvantor: building derived disc for %s...\n", label.c_str());
  std::fflush(stdout);
  if (!run_xdelta_decode(decoder.string(), source, d.patch, tmp.string(), &why)) {
    fs::remove(tmp, ec);
    return fail_into(&error, why);
  }
  uint64_t size = 0;
  if (!regular_file(tmp, &size) || size != d.output_size) {
    fs::remove(tmp, ec);
    return fail_into(&error, label + ": derived disc has the wrong output size");
  }
  std::string out_digest;
  if (!disc_content_sha256(tmp.string(), &out_digest, &why) || out_digest != d.output_sha256) {
    fs::remove(tmp, ec);
    if (d.output_sha256.empty() && !why.empty()) return fail_into(&error, why);
    return fail_into(&error, label + ": derived disc checksum failed");
  }
  fs::rename(tmp, cache, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(cache, ignored);
    ec.clear();
    fs::rename(tmp, cache, ec);
    if (ec) {
      fs::remove(tmp, ignored);
      return fail_into(&error, "cannot publish derived-disc cache: " + ec.message());
    }
  }
  std::printf("kelvantor: cached derived disc %s\n", cache.string().c_str());
  std::fflush(stdout);
  out = cache.string();
  timing.set_success(true);
  return true;
}

std::string imports_folder() {
  fs::path base;
  if (const char *xdg = std::getenv("XDG_CACHE_HOME")) base = xdg;
  else if (const char *home = std::getenv("HOME")) base = fs::path(home) / ".cache";
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
  }
  return (base / "kelvantor" / "imports").string();
}

}  // namespace

// --- Derived-disc support ---

std::string raw_image_path(const std::string &disc, std::string *error) {
  if (text_to_lower(fs::path(disc).extension().string()) != ".cue") return disc;
  // Read whole through the outside-file check: a FIFO or device named as the
  // disc is refused without blocking.
  std::string text, why;
  const FileRead read = file_read_whole(disc, text, KelvantorV4::kCueSheetMaxBytes, &why);
  if (read != FileRead::ok) {
    if (error) *error = "cannot open disc CUE: " + disc + (read == FileRead::missing ? "" : " (" + why + ")");
    return {};
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (line.size() < i + 4 || text_to_lower(line.substr(i, 4)) != "file" || line.size() == i + 4) continue;
    i += 4;
    if (line[i] != ' ' && line[i] != '\t') continue;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) continue;
    std::string name;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) continue;
      name = line.substr(i + 1, close - i - 1);
    } else {
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
      name = line.substr(i, j - i);
    }
    return (fs::path(disc).parent_path() / name).lexically_normal().string();
  }
  if (error) *error = "disc CUE has no source file: " + disc;
  return {};
}

bool valid_cached_disc(const fs::path &path, const ModResolution::DerivedDisc &disc) {
  uint64_t size = 0;
  return regular_file(path, &size) && size == disc.output_size;
}

bool run_xdelta_decode(const std::string &decoder, const std::string &source, const std::string &delta,
                       const std::string &output, std::string *error) {
  // Every argument is a string of its own: nothing passes through a shell.
  std::vector<std::string> args = {decoder, "-f", "-n", "-d", "-s", source, delta, output};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) return fail_into(error, "cannot start trusted xdelta3 decoder");
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail_into(error, "trusted xdelta3 decoder failed");
  return true;
}

// --- Sector indexes of the committed plan ---

void build_disc_index() {
  LaunchTimingMark timing(HostLaunchStage::build_disc_index);
  RuntimeMods &s = mod_runtime_state();
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  auto add = [](std::map<uint32_t, std::vector<size_t>> &index, uint64_t offset, uint64_t length, uint64_t size,
                size_t i) {
    if (length == 0) return;
    const uint64_t first = offset / size, last = (offset + length - 1) / size;
    for (uint64_t sector = first; sector <= last && sector <= 0xFFFFFFFFull; ++sector)
      index[uint32_t(sector)].push_back(i);
  };
  // A write is indexed at the sector where it starts only (installation
  // refuses one that does not fit in that sector).
  for (size_t i = 0; i < s.plan.writes.size(); ++i) {
    const ModResolution::Write &w = s.plan.writes[i];
    if (w.target == ModPatchTarget::disc_raw) add(s.raw_write_index, w.address, 1, 2352, i);
    else if (w.target == ModPatchTarget::disc_user) add(s.user_write_index, w.address, 1, 2048, i);
  }
  for (size_t i = 0; i < s.plan.overlays.size(); ++i) {
    const ModResolution::Overlay &o = s.plan.overlays[i];
    if (o.target == ModPatchTarget::disc_raw) add(s.raw_overlay_index, o.offset, o.data.size(), 2352, i);
    else if (o.target == ModPatchTarget::disc_user) add(s.user_overlay_index, o.offset, o.data.size(), 2048, i);
  }
  timing.set_success(true);
}

// A disc write is applied only inside the sector where it starts: its
// guard, bytes and fields must all fit there.
bool disc_writes_fit_their_sectors(const ModResolution &plan, std::string &why) {
  for (const ModResolution::Write &w : plan.writes) {
    uint64_t size = 0;
    if (w.target == ModPatchTarget::disc_raw) size = 2352;
    else if (w.target == ModPatchTarget::disc_user) size = 2048;
    else continue;
    uint64_t end = std::max(w.expected.size(), w.replace.size());
    for (const ModResolution::Write::Field &f : w.fields) end = std::max<uint64_t>(end, f.offset + f.bytes.size());
    if (w.address % size + end > size) {
      why = w.package_id + "/" + w.feature_id + ": disc write crosses a sector boundary at offset " +
            std::to_string(w.address);
      return false;
    }
  }
  return true;
}

// --- Progress ---

bool preparation_continues(float progress, const std::string &message, std::string *error) {
  const ModProgressCallback *cb = active_prepare_progress;
  if (!cb || !*cb) return true;
  const bool go_on = (*cb)(progress, message);
  if (!go_on && error) *error = "Preparation canceled.";
  return go_on;
}

// --- Installation ---

bool install_plan(ModResolution plan, bool local, bool verify, std::string &error) {
  RuntimeMods &s = mod_runtime_state();
  s.last_resolution = plan;
  for (const ModResolution::ImplicitFeature &f : plan.implicit_features)
    std::printf("kelvantor: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package_id.c_str(),
                f.feature_id.c_str(), f.required_by_package_id.c_str(), f.required_by_feature_id.c_str());
  std::fflush(stdout);
  auto failed = [&](const std::string &text) {
    s.last_error = text;
    error = text;
    return false;
  };
  if (!plan.ok) {
    std::string joined;
    for (size_t i = 0; i < plan.errors.size(); ++i) joined += (i ? "\n" : "") + plan.errors[i];
    return failed(joined);
  }
  // Texture packs are validated again, whatever an earlier check cached.
  for (const ModResolution::Plugin &p : plan.plugins) {
    if (p.plugin_id != "psx.hd-textures") continue;
    const ModPackage *package = s.manager.selected_package(p.package_id);
    if (package && !texture_install_check(*package, p.feature_id, &s.last_error, true)) {
      error = s.last_error;
      return false;
    }
  }
  {
    std::string why;
    if (!disc_writes_fit_their_sectors(plan, why)) return failed(why);
  }
  if (verify) {
    std::string why;
    if (!netplay_resources_verified(plan.resources, &why) || !mod_runtime_verify_session_plan_fp(&why))
      return failed(why);
  }
  {
    std::string why;
    if (!verify_overlays(plan, s.measured_disc_path, why)) return failed(why);
  }
  std::string derived;
  if (!plan.derived_discs.empty()) {
    std::string why;
    if (!prepare_derived_disc(plan, s.measured_disc_path, derived, why)) return failed(why);
  }
  {
    std::string why;
    if (!preparation_continues(1.0f, "Content ready", &why)) return failed(why);
  }
  if (local) {
    LaunchTimingMark timing(HostLaunchStage::save_state);
    std::string why;
    if (!s.manager.save_state(&why)) return failed(why);
    timing.set_success(true);
  }
  // Nothing below can fail.
  psx_mod_set_disc_request_provider(nullptr);
  mod_runtime_clear_function_entry_hooks();
  mod_runtime_clear_disc_additions(s);
  s.plan = std::move(plan);
  s.plan_installed = true;
  reset_live_option_overrides();
  psx_mod_clear_function_replacements();
  build_disc_index();
  s.effective_disc_path = derived;
  s.main_writes_applied = false;
  s.last_error.clear();
  return true;
}

// --- Commit ---

bool measured_disc_digest(const std::string &disc, std::string &digest, std::string *error) {
  LaunchTimingMark timing(HostLaunchStage::disc_hash);
  if (!disc.empty()) psx_mod_counter_add("startup.disc_hash", 1);
  const bool ok = disc_content_sha256(disc, &digest, error);
  timing.set_success(ok);
  return ok;
}

bool offline_disc_independent() {
  if (!required_disc_sha256().empty()) return false;
  const RuntimeMods &s = mod_runtime_state();
  const ModPackageManager &m = s.manager;
  for (const auto &[id, versions] : m.packages) {
    const ModPackage *p = m.selected_package(id);
    if (!p) continue;
    bool matters = false;
    for (const ModTarget &t : p->targets) {
      if (!matches_game(t, s.game_id)) continue;
      if (!t.disc_sha256.empty()) return false;
      matters = true;
    }
    if (!matters) continue;
    std::vector<std::string> enabled;
    for (const ModFeature &f : p->features)
      if (m.feature_enabled(id, f.id) || m.feature_implicitly_enabled(id, f.id)) enabled.push_back(f.id);
    if (enabled.empty()) continue;
    auto on = [&](const std::string &feature) {
      return std::find(enabled.begin(), enabled.end(), feature) != enabled.end();
    };
    if (p->resolver != "declarative" || !p->prepare.empty() || !p->derived_discs.empty()) return false;
    for (const ModResource &r : p->resources)
      if (on(r.feature) && m.feature_resource_active(id, r.feature, r.id)) return false;
    for (const ModOverlay &o : p->overlays)
      if (on(o.feature)) return false;
    for (const ModPatch &patch : p->patches)
      if (on(patch.feature) && patch.target != ModPatchTarget::main_exe) return false;
  }
  return true;
}

bool prepare_resources(const std::string &disc, std::string *error, bool measure) {
  LaunchTimingMark timing(HostLaunchStage::prepare_resources);
  RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) {
    timing.set_success(true);
    return true;
  }
  if (measure && !disc.empty() && (disc != s.measured_disc_path || s.measured_disc_digest.empty())) {
    std::string digest;
    if (!measured_disc_digest(disc, digest, &s.last_error)) return fail_into(error, s.last_error);
    s.measured_disc_path = disc;
    s.measured_disc_digest = digest;
  }
  const ModProgressCallback progress = active_prepare_progress ? *active_prepare_progress : ModProgressCallback();
  if (!s.manager.prepare_resources(s.game_id, disc, imports_folder(), &s.last_error, false, progress))
    return fail_into(error, s.last_error);
  timing.set_success(true);
  return true;
}

bool mod_runtime_commit(const std::string &disc, std::string &error, bool local) {
  LaunchTimingMark timing(HostLaunchStage::commit);
  error.clear();
  if (!required_disc_content_matches(disc, required_disc_sha256(), &error, required_disc_fps())) return false;
  RuntimeMods &s = mod_runtime_state();
  s.own_features_plan = false;
  if (!s.initialized) {
    timing.set_success(true);
    return true;
  }
  if (!preparation_continues(-1.0f, "Checking selected content", &error)) return false;
  bool measure = true, verify = false;
  if (local && !psx_mod_netplay_is_active() && mod_runtime_session_plan_fp().empty() && offline_disc_independent()) {
    s.measured_disc_path = disc;
    s.measured_disc_digest.clear();
    measure = false;
  } else if (local && disc == s.measured_disc_path && !s.measured_disc_digest.empty()) {
    // The digest of this disc is known from an earlier commit.
  } else {
    std::string digest, dropped;
    if (!measured_disc_digest(disc, digest, &dropped)) digest.clear();
    s.measured_disc_path = disc;
    s.measured_disc_digest = digest;
    verify = !local;
  }
  if (!prepare_resources(disc, &error, measure)) return false;
  ModResolution plan;
  {
    LaunchTimingMark resolving(HostLaunchStage::resolve);
    plan = s.manager.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, false);
    resolving.set_success(plan.ok);
  }
  const bool ok = install_plan(std::move(plan), local, verify, error);
  timing.set_success(ok);
  return ok;
}

bool mod_runtime_prepare_for_launcher(const std::string &disc, std::string &error,
                                      const ModProgressCallback &progress) {
  struct Restore {
    const ModProgressCallback *previous = active_prepare_progress;
    ~Restore() { active_prepare_progress = previous; }
  } restore;
  active_prepare_progress = &progress;
  return mod_runtime_commit(disc, error, true);
}

bool mod_runtime_prepare_resources(const std::string &disc, std::string &error) {
  error.clear();
  return prepare_resources(disc, &error, true);
}

bool mod_runtime_try_prepare_cached(const std::string &) { return false; }

}  // namespace KelvantorV4
