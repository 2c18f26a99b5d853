#include "config/runtime_config.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "config/config_util.h"
#include "config/game_config.h"
#include "config/toml_read.h"
#include "host/host_resolve.h"

namespace KelvantorV4 {

namespace {

using namespace config_read;

constexpr int64_t kMaxLba = 2147483647;

// An integer key that must lie in lo..hi; `message` takes the value read.
int64_t ranged(const toml::value& t, const char* key, int64_t lo, int64_t hi, const std::string& message) {
  const int64_t v = get<int64_t>(t, key);
  if (v < lo || v > hi) fail(fmt::format(fmt::runtime(message), v));
  return v;
}

void read_localization(const toml::value& loc, RuntimeConfig& rt) {
  if (has(loc, "language")) rt.language = get<std::string>(loc, "language");
  if (has(loc, "default")) rt.language = get<std::string>(loc, "default");
  if (!has(loc, "languages") || !loc.at("languages").is_array()) return;
  for (const toml::value& element : loc.at("languages").as_array()) {
    (void)element.as_table();
    if (!has(element, "code")) continue;
    RuntimeConfig::LanguageOption option;
    option.code = get<std::string>(element, "code");
    option.label = get_or<std::string>(element, "label", option.code);
    if (!option.code.empty()) rt.languages.push_back(std::move(option));
  }
}

void read_warm_route(const toml::value& route, const std::string& label, RuntimeConfig& rt) {
  if (!has(route, "arm_lba") || !has(route, "lbas")) fail(label + " arm_lba and lbas are required");
  const int64_t arm = ranged(route, "arm_lba", 0, kMaxLba, label + " arm_lba out of range: {}");
  const auto lbas = get<std::vector<int64_t>>(route, "lbas");
  if (lbas.empty() || lbas.size() > 64) fail(label + " lbas must contain 1..64 entries");
  RuntimeConfig::WarmCdRoute out;
  out.arm_lba = static_cast<uint32_t>(arm);
  for (int64_t lba : lbas) {
    if (lba < 0 || lba > kMaxLba) fail(fmt::format("{} LBA out of range: {}", label, lba));
    out.lbas.push_back(static_cast<uint32_t>(lba));
  }
  if (has(route, "instant_max_per_frame")) {
    out.instant_max_per_frame = static_cast<uint32_t>(
        ranged(route, "instant_max_per_frame", 1, 4096, label + " instant_max_per_frame out of range (1..4096): {}"));
  }
  for (const auto& earlier : rt.warm_cd_routes) {
    if (earlier.arm_lba == out.arm_lba && earlier.lbas.front() == out.lbas.front()) {
      fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, out.arm_lba, out.lbas.front()));
    }
  }
  rt.warm_cd_routes.push_back(std::move(out));
}

// The capture folder must stay inside the project: no NUL, not absolute in
// either the POSIX or the drive-letter form, no ".." component.
void check_persist_dir(const std::string& dir) {
  const char* name = "runtime.overlay_capture_persist_dir";
  if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", name));
  if (dir.empty()) return;
  const bool drive = dir.size() >= 2 && dir[1] == ':' &&
                     ((dir[0] >= 'a' && dir[0] <= 'z') || (dir[0] >= 'A' && dir[0] <= 'Z'));
  if (dir[0] == '/' || dir[0] == '\\' || drive) fail(fmt::format("{} must be project-relative", name));
  std::size_t start = 0;
  while (start <= dir.size()) {
    const std::size_t end = dir.find_first_of("/\\", start);
    const std::size_t stop = end == std::string::npos ? dir.size() : end;
    if (dir.compare(start, stop - start, "..") == 0) fail(fmt::format("{} must stay inside the project", name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

uint32_t read_region_floor(const toml::value& runtime) {
  const toml::value& v = runtime.at("overlay_region_floor");
  const char* range = "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
                      "allowed): ";
  uint32_t value = 0;
  if (v.is_integer()) {
    const int64_t n = v.as_integer();
    if (n < 0 || n > 0xFFFFFFFFLL) fail(fmt::format("{}{}", range, n));
    value = static_cast<uint32_t>(n);
  } else {
    (void)get<std::string>(runtime, "overlay_region_floor");
    value = parse_hex_value(runtime.at("overlay_region_floor"), "runtime.overlay_region_floor");
  }
  const uint32_t page = value & 0x1FFF0000;
  if (page < 0x10000 || page > 0x7F0000) fail(fmt::format("{}0x{:08X}", range, value));
  return value;
}

// The overlay compiler commands come only from here; each one is logged when
// read, before anything could run it.
void read_autocompile_cmd(const toml::value& runtime, const char* key, std::string& cmd, bool& given) {
  if (!has(runtime, key)) return;
  cmd = get<std::string>(runtime, key);
  given = !cmd.empty();
  if (given) std::fprintf(stderr, "kelvantor: game.toml [runtime] %s = \"%s\"\n", key, cmd.c_str());
}

void read_runtime(const toml::value& runtime, const std::filesystem::path& project_root, RuntimeConfig& rt) {
  if (has(runtime, "language")) rt.language = get<std::string>(runtime, "language");
  if (has(runtime, "debug_port")) {
    rt.debug_port =
        static_cast<uint16_t>(ranged(runtime, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}"));
    rt.has_debug_port = true;
  }
  if (has(runtime, "window_title")) {
    rt.window_title = get<std::string>(runtime, "window_title");
    rt.has_window_title = true;
  }
  if (has(runtime, "controller")) {
    rt.controller = ascii_lower(get<std::string>(runtime, "controller"));
    if (rt.controller != "digital" && rt.controller != "dualshock") {
      fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rt.controller));
    }
    rt.has_controller = true;
  }
  if (has(runtime, "memcard_dir")) {
    rt.memcard_dir = path(runtime, "memcard_dir", project_root);
    rt.has_memcard_dir = true;
  }
  if (has(runtime, "disc_speed")) {
    rt.disc_speed = get<std::string>(runtime, "disc_speed");
    rt.has_disc_speed = true;
  }
  if (has(runtime, "instant_max_per_frame")) {
    rt.instant_max_per_frame = static_cast<int32_t>(ranged(runtime, "instant_max_per_frame", 1, 4096,
                                                           "[runtime] instant_max_per_frame out of range (1..4096): {}"));
    rt.has_instant_max_per_frame = true;
  }
  if (has(runtime, "warm_cd_route")) {
    std::fprintf(stderr, "kelvantor: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    read_warm_route(table(runtime, "warm_cd_route"), "[runtime.warm_cd_route]", rt);
  }
  if (has(runtime, "warm_cd_routes")) {
    const toml::value& routes = runtime.at("warm_cd_routes");
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16) {
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    }
    const toml::array& list = routes.as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
      read_warm_route(list[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rt);
    }
  }
  rt.fast_boot = get_or<bool>(runtime, "fast_boot", rt.fast_boot);
  rt.openbios = get_or<bool>(runtime, "openbios", rt.openbios);
  rt.bios_hle = get_or<bool>(runtime, "bios_hle", rt.bios_hle);
  rt.bios_hle_keep_intro = get_or<bool>(runtime, "bios_hle_keep_intro", rt.bios_hle_keep_intro);
  rt.hide_hidden_mod_features = get_or<bool>(runtime, "hide_hidden_mod_features", rt.hide_hidden_mod_features);
  rt.hle_scheduler = get_or<bool>(runtime, "hle_scheduler", rt.hle_scheduler);
  rt.overlay_cache = get_or<bool>(runtime, "overlay_cache", rt.overlay_cache);
  rt.overlay_capture_history = get_or<bool>(runtime, "overlay_capture_history", rt.overlay_capture_history);
  if (has(runtime, "overlay_capture_persist_dir")) {
    const std::string dir = get<std::string>(runtime, "overlay_capture_persist_dir");
    check_persist_dir(dir);
    rt.overlay_capture_persist_dir = dir;
  }
  if (has(runtime, "turbo_loads")) {
    rt.turbo_loads = get<bool>(runtime, "turbo_loads");
    rt.has_turbo_loads = true;
  }
  if (has(runtime, "offer_turbo_loads")) {
    rt.offer_turbo_loads = get<bool>(runtime, "offer_turbo_loads");
    rt.has_offer_turbo_loads = true;
  }
  rt.turbo_audio_sink = get_or<bool>(runtime, "turbo_audio_sink", rt.turbo_audio_sink);
  rt.idle_skip_store_counters = get_or<bool>(runtime, "idle_skip_store_counters", rt.idle_skip_store_counters);
  for (uint32_t site : hex_list(runtime, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites")) {
    rt.idle_skip_store_counter_sites.push_back(site);
  }
  rt.idle_skip = get_or<bool>(runtime, "idle_skip", rt.idle_skip);
  read_autocompile_cmd(runtime, "overlay_autocompile_cmd", rt.overlay_autocompile_cmd, rt.has_overlay_autocompile_cmd);
  read_autocompile_cmd(runtime, "overlay_autocompile_cmd_tcc", rt.overlay_autocompile_cmd_tcc,
                       rt.has_overlay_autocompile_cmd_tcc);
  rt.overlay_backend = get_or<std::string>(runtime, "overlay_backend", rt.overlay_backend);
  if (has(runtime, "overlay_region_floor")) {
    rt.overlay_region_floor = read_region_floor(runtime);
    rt.has_overlay_region_floor = true;
  }
  for (uint32_t site : hex_list(runtime, "overlay_native_block", "runtime.overlay_native_block")) {
    rt.overlay_native_block.push_back(site);
  }
}

void read_morvel_timing(const toml::value& t, RuntimeConfig& rt) {
  rt.morvel_timing = true;
  if (has(t, "mode")) rt.mode = ascii_lower(get<std::string>(t, "mode"));
  for (auto [key, member] : {std::pair{"extra_early", &rt.extra_early}, std::pair{"extra_late", &rt.extra_late}}) {
    if (!has(t, key)) continue;
    *member = static_cast<uint32_t>(ranged(t, key, 0, 60, fmt::format("[morvel_timing] {} out of range (0..60): {{}}", key)));
  }
}

uint32_t gate_field(const toml::value& pred, const char* key, int64_t fallback, bool required) {
  const int64_t v = required ? get<int64_t>(pred, key) : get_or<int64_t>(pred, key, fallback);
  if (v < 0 || v > 0xFFFFFFFFLL) fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
  return static_cast<uint32_t>(v);
}

void read_timing(const toml::value& t, RuntimeConfig& rt) {
  if (has(t, "guest_cycle_scale")) {
    rt.guest_cycle_scale =
        static_cast<int32_t>(ranged(t, "guest_cycle_scale", 1, 64, "[timing] guest_cycle_scale must be 1..64"));
  }
  rt.guest_cycle_scale_gated = get_or<bool>(t, "guest_cycle_scale_gated", rt.guest_cycle_scale_gated);
  rt.guest_cycle_scale_batch = get_or<bool>(t, "guest_cycle_scale_batch", rt.guest_cycle_scale_batch);
  if (!has(t, "guest_cycle_scale_gate")) return;
  const toml::value& gate = t.at("guest_cycle_scale_gate");
  std::vector<const toml::value*> preds;
  if (gate.is_array()) {
    for (const toml::value& p : gate.as_array()) preds.push_back(&p);
  } else {
    preds.push_back(&gate);
  }
  if (preds.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
  for (const toml::value* p : preds) {
    (void)p->as_table();
    RuntimeConfig::GuestCycleScaleGatePred pred;
    pred.addr = gate_field(*p, "addr", 0, true);
    pred.value = gate_field(*p, "value", 0, true);
    pred.size = gate_field(*p, "size", 4, false);
    pred.mask = gate_field(*p, "mask", 0xFFFFFFFF, false);
    const bool size_ok = pred.size == 1 || pred.size == 2 || pred.size == 4;
    if (!size_ok || (pred.addr & ((pred.size - 1) | 0x1F800000)) != 0) {
      fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    }
    rt.guest_cycle_scale_gate.push_back(pred);
  }
}

}  // namespace

RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root) {
  RuntimeConfig rt;
  if (has(root, "localization")) read_localization(table(root, "localization"), rt);
  if (has(root, "runtime")) read_runtime(table(root, "runtime"), project_root, rt);
  if (has(root, "morvel_timing")) read_morvel_timing(table(root, "morvel_timing"), rt);
  if (has(root, "timing")) read_timing(table(root, "timing"), rt);
  read_video_family(root, project_root, rt);
  return rt;
}

}  // namespace KelvantorV4
