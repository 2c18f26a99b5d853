#include "config/game_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "config/config_util.h"
#include "config/game_config_ws.h"
#include "config/toml_read.h"
#include "core/ps1_exe.h"
#include "core/text.h"
#include "host/host_resolve.h"

namespace KelvantorV4 {

namespace fs = std::filesystem;
using namespace config_read;

namespace {

constexpr uint32_t kDefaultLoadAddress = 0x80010000;
constexpr uint32_t kDefaultStackBase = 0x801FFFF0;

fs::path absolute_from_cwd(const fs::path& file) {
  if (file.has_root_directory()) return file;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? file : cwd / file;
}

// Any kind of file-system object counts, a dangling link included.
bool object_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Stands in for an absent [recompiler] table of a set configuration.
const toml::value& empty_table() {
  static const toml::value empty = toml::value(toml::table());
  return empty;
}

std::vector<std::string> required_hash_list(const toml::value& game, const char* key) {
  std::vector<std::string> list = get<std::vector<std::string>>(game, key);
  if (list.empty()) fail(fmt::format("game.{} must not be empty", key));
  for (std::string& entry : list) {
    const bool hex64 = entry.size() == 64 &&
                       std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!hex64) fail(fmt::format("game.{} requires 64 hexadecimal characters per hash", key));
    entry = ascii_lower(std::move(entry));
  }
  return list;
}

// The split-screen keys of [netplay]: layout, aspect, renderer, the
// instructions whose viewport width is widened and the state gate. Their
// messages carry no file path.
void read_local_viewport(const toml::value& net, GameConfig& cfg) {
  cfg.netplay_local_viewport = ascii_lower(get_or<std::string>(net, "local_viewport", ""));
  const std::string& layout = cfg.netplay_local_viewport;
  if (!layout.empty() && layout != "vertical_split") {
    fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", layout));
  }
  cfg.netplay_local_viewport_aspect = ascii_lower(get_or<std::string>(net, "local_viewport_aspect", ""));
  const std::string& aspect = cfg.netplay_local_viewport_aspect;
  if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive") {
    fail(
        fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got "
                    "'{}'",
                    aspect));
  }
  if (!aspect.empty() && layout.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
  cfg.netplay_local_viewport_width_sites =
      hex_list(net, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
  if (has(net, "local_viewport_renderer")) {
    cfg.netplay_local_viewport_renderer = ascii_lower(get<std::string>(net, "local_viewport_renderer"));
    const std::string& renderer = cfg.netplay_local_viewport_renderer;
    if (renderer != "native_wide" && renderer != "projection") {
      fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                       renderer));
    }
    if (layout.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
  }
  const std::vector<uint32_t>& sites = cfg.netplay_local_viewport_width_sites;
  if (!sites.empty()) {
    if (cfg.netplay_local_viewport_renderer != "projection") {
      fail("[netplay] local_viewport_width_sites requires projection renderer");
    }
    if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    std::set<uint32_t> seen;
    for (uint32_t site : sites) {
      const uint32_t phys = site & 0x1FFFFFFCu;
      if ((site & 3u) != 0 || phys >= 0x800000u) {
        fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
      }
      if (!seen.insert(phys).second) fail("[netplay] duplicate local_viewport_width_sites address");
    }
  }
  const bool has_addr = has(net, "local_viewport_state_addr");
  const bool has_values = has(net, "local_viewport_state_values");
  if (has_addr != has_values) {
    fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
  }
  if (has_addr) {
    if (layout.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
    cfg.netplay_local_viewport_state_addr = hex(net, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
    cfg.netplay_local_viewport_state_values =
        hex_list(net, "local_viewport_state_values", "netplay.local_viewport_state_values");
    if (cfg.netplay_local_viewport_state_values.empty()) {
      fail("[netplay] local_viewport_state_values must not be empty");
    }
  }
}

// [load_accel.vsync_query]: the five addresses all or none; the site lists
// and the switch are read only with them.
void read_load_accel(const toml::value& root, GameConfig& cfg) {
  if (!has(root, "load_accel")) return;
  const toml::value& accel = table(root, "load_accel");
  if (!has(accel, "vsync_query")) return;
  const toml::value& vq = table(accel, "vsync_query");
  static constexpr const char* kAddressKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                                 "timer1_cache_addr"};
  int present = 0;
  for (const char* key : kAddressKeys) present += has(vq, key) ? 1 : 0;
  if (present == 0) return;
  if (present != 5) {
    fail(
        fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                    "timer1_cache_addr must be set together",
                    cfg.config_path.string()));
  }
  cfg.vsync_query_func = hex(vq, "func", "load_accel.vsync_query.func");
  cfg.vsync_query_counter_addr = hex(vq, "counter_addr", "load_accel.vsync_query.counter_addr");
  cfg.vsync_query_gpustat_ptr_addr = hex(vq, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
  cfg.vsync_query_timer1_ptr_addr = hex(vq, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
  cfg.vsync_query_timer1_cache_addr = hex(vq, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
  cfg.vsync_query_event_horizon_sites =
      hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
  cfg.vsync_query_event_horizon_extra_sites =
      hex_list(vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
  cfg.vsync_query_event_horizon_any = get_or<bool>(vq, "event_horizon_any", false);
}

// [[draw_distance.clamp]] in file order.
void read_draw_distance(const toml::value& root, GameConfig& cfg) {
  if (!has(root, "draw_distance")) return;
  const toml::value& dd = root.at("draw_distance");
  if (!has(dd, "clamp")) return;
  const std::string file = cfg.config_path.string();
  std::set<uint32_t> seen;
  for (const toml::value& entry : toml::find(dd, "clamp").as_array()) {
    const uint32_t address = hex(entry, "address", "draw_distance.clamp.address");
    const uint32_t expected = hex(entry, "expected", "draw_distance.clamp.expected");
    const int64_t reg = get<int64_t>(entry, "reg");
    const int64_t max = get<int64_t>(entry, "max");
    if (address % 4 != 0) {
      fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", file, address));
    }
    if (!seen.insert(address & 0x1FFFFFFCu).second) {
      fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", file, address));
    }
    if (reg < 1 || reg > 31) fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", file, address));
    if (max < INT32_MIN || max > INT32_MAX) {
      fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", file, address));
    }
    if (!draw_distance_clamp_reads(expected, static_cast<uint32_t>(reg))) {
      fail(
          fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads "
                      "reg {}",
                      file, address, expected, reg));
    }
    cfg.draw_distance_clamps.push_back({address, expected, static_cast<uint32_t>(reg), static_cast<int32_t>(max)});
  }
}

// [[mod_immediate.sites]] in file order.
void read_mod_immediate(const toml::value& root, GameConfig& cfg) {
  if (!has(root, "mod_immediate")) return;
  const toml::value& mi = root.at("mod_immediate");
  if (!has(mi, "sites")) return;
  const std::string file = cfg.config_path.string();
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const toml::value& entry : toml::find(mi, "sites").as_array()) {
    ModImmediateSite site;
    site.address = hex(entry, "address", "mod_immediate.sites.address");
    site.expected = hex(entry, "expected", "mod_immediate.sites.expected");
    const int64_t group = get<int64_t>(entry, "group");
    // Anything outside 0..63 breaks the group rule; keep it outside.
    site.group = (group < 0 || group > int64_t(UINT32_MAX)) ? UINT32_MAX : static_cast<uint32_t>(group);
    for (const toml::value& v : toml::find(entry, "values").as_array()) {
      const int64_t value = v.as_integer();
      if (value < -32768 || value > 65535) {
        fail(fmt::format("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", file, site.address, value));
      }
      site.values.push_back(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
    }
    const std::string rule = mod_immediate_site_error(site);
    if (!rule.empty()) fail(fmt::format("{}: mod_immediate site 0x{:08X}: {}", file, site.address, rule));
    if (!seen.insert({site.address & kPhysicalMask, site.expected}).second) {
      fail(fmt::format("{}: duplicate mod_immediate site 0x{:08X}", file, site.address));
    }
    cfg.mod_immediate_sites.push_back(std::move(site));
  }
}

// [game] (or [program]) with [set], and the disc requirements of [netplay].
void read_game(const toml::value& root, GameConfig& cfg) {
  const std::string file = cfg.config_path.string();
  const char* game_key = has(root, "game") ? "game" : has(root, "program") ? "program" : nullptr;
  if (!game_key) fail(fmt::format("{}: missing [game] (or [program]) block", file));
  const toml::value& game = root.at(game_key);
  const bool is_set = has(root, "set");

  if (is_set && !has(game, "name") && has(root.at("set"), "title")) {
    cfg.name = get<std::string>(root.at("set"), "title");
  } else {
    cfg.name = get<std::string>(game, "name");
  }
  cfg.id = get_or<std::string>(game, "id", "");
  cfg.region = get_or<std::string>(game, "region", "");
  cfg.players = static_cast<int32_t>(low32(get_or<int64_t>(game, "players", 1)));

  std::string image;
  if (has(game, "exe")) {
    image = get<std::string>(game, "exe");
  } else if (has(game, "rom")) {
    image = get<std::string>(game, "rom");
  } else if (!is_set) {
    fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", file));
  }
  if (!image.empty()) cfg.exe = host_resolve(cfg.project_root, image);

  // Header values fill what the table leaves out; an image that does not
  // parse simply supplies nothing.
  std::optional<Kelvantor::PS1Executable> header_source;
  const bool all_given =
      has(game, "load_address") && has(game, "entry_pc") && has(game, "text_size") && has(game, "stack_base");
  if (!all_given) {
    std::string ignored;
    header_source = Kelvantor::PS1ExeParser::parse_file(cfg.exe, ignored);
  }
  const Kelvantor::PS1ExeHeader* header = header_source ? &header_source->header : nullptr;

  if (has(game, "load_address")) {
    cfg.load_address = hex(game, "load_address", "game.load_address");
  } else if (header) {
    cfg.load_address = header->load_address;
  } else if (is_set) {
    cfg.load_address = kDefaultLoadAddress;
  } else {
    fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  }

  if (has(game, "entry_pc")) {
    cfg.entry_pc = hex(game, "entry_pc", "game.entry_pc");
  } else {
    cfg.entry_pc = header ? header->entry_pc : cfg.load_address;
  }

  if (has(game, "text_size")) {
    cfg.text_size = hex(game, "text_size", "game.text_size");
  } else if (header) {
    cfg.text_size = static_cast<uint32_t>((uint64_t(header->program_size) + 4095) / 4096 * 4096);
  } else if (is_set) {
    cfg.text_size = 0;
  } else {
    fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  }

  if (has(game, "stack_base")) {
    cfg.stack_base = hex(game, "stack_base", "game.stack_base");
  } else if (header && header->word_at(0x38) != 0) {
    cfg.stack_base = header->word_at(0x38);
  } else {
    cfg.stack_base = kDefaultStackBase;
  }

  if (has(game, "discs")) {
    for (const std::string& disc : get<std::vector<std::string>>(game, "discs")) {
      cfg.discs.push_back(host_resolve(cfg.project_root, disc));
    }
  } else if (has(game, "disc")) {
    cfg.discs.push_back(host_resolve(cfg.project_root, get<std::string>(game, "disc")));
  }
  cfg.disc_serials = get_or<std::vector<std::string>>(game, "disc_serials", {});

  if (has(game, "program_discs")) {
    const auto positions = get<std::vector<int64_t>>(game, "program_discs");
    const auto roster = static_cast<int64_t>(cfg.discs.size());
    std::set<int64_t> seen;
    for (int64_t v : positions) {
      if (v < 1 || v > roster || !seen.insert(v).second) {
        fail(
            fmt::format("[game] program_discs must list distinct 1-based positions in [game] discs; got {} with "
                        "{} disc(s)",
                        v, roster));
      }
      cfg.program_discs.push_back(static_cast<int32_t>(v));
    }
  }

  if (has(game, "disc_crc")) {
    cfg.disc_crc = hex(game, "disc_crc", "game.disc_crc");
    cfg.has_disc_crc = true;
  }
  cfg.disc_sha1 = ascii_lower(get_or<std::string>(game, "disc_sha1", ""));
  if (has(game, "required_disc_sha256")) cfg.required_disc_sha256 = required_hash_list(game, "required_disc_sha256");
  if (has(game, "required_disc_fps")) cfg.required_disc_fps = required_hash_list(game, "required_disc_fps");

  if (has(root, "netplay")) {
    const toml::value& net = root.at("netplay");
    cfg.content_negotiation = get_or<bool>(net, "content_negotiation", false);
    cfg.require_cue = get_or<bool>(net, "require_cue", false);
    cfg.required_tracks = static_cast<int32_t>(low32(get_or<int64_t>(net, "required_tracks", 0)));
    if (has(net, "required_leadout_lba")) {
      cfg.required_leadout_lba = low32(get<int64_t>(net, "required_leadout_lba"));
      cfg.has_required_leadout_lba = true;
    }
    cfg.required_disc_fp = ascii_lower(get_or<std::string>(net, "required_disc_fp", ""));
    for (std::string& fp : get_or<std::vector<std::string>>(net, "required_disc_fps", {})) {
      cfg.netplay_required_disc_fps.push_back(ascii_lower(std::move(fp)));
    }
    read_local_viewport(net, cfg);
  }
}

std::string image_string(const toml::value& root) {
  const toml::value& game = has(root, "game") ? root.at("game") : root.at("program");
  if (has(game, "exe")) return get<std::string>(game, "exe");
  if (has(game, "rom")) return get<std::string>(game, "rom");
  return {};
}

// [recompiler]: inputs, folders and switches of the code generator, then the
// instruction patches.
void read_recompiler(const toml::value& root, GameConfig& cfg) {
  const std::string file = cfg.config_path.string();
  const bool is_set = has(root, "set");
  if (!has(root, "recompiler") && !is_set) fail(fmt::format("{}: missing [recompiler] block", file));
  const toml::value& rec = has(root, "recompiler") ? root.at("recompiler") : empty_table();

  if (has(rec, "seeds")) {
    cfg.seeds = path(rec, "seeds", cfg.project_root);
  } else if (!is_set) {
    fail(fmt::format("{}: [recompiler] missing 'seeds' field", file));
  }
  if (has(rec, "bios_thunks")) cfg.bios_thunks = path(rec, "bios_thunks", cfg.project_root);
  if (has(rec, "bios_config")) cfg.bios_config = path(rec, "bios_config", cfg.project_root);
  cfg.out_dir = host_resolve(cfg.project_root, get_or<std::string>(rec, "out_dir", "generated"));
  cfg.strict = get_or<bool>(rec, "strict", true);
  cfg.discovery = get_or<std::string>(rec, "discovery", "whole-image");
  if (cfg.discovery != "whole-image" && cfg.discovery != "reachable") {
    fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", file));
  }
  if (has(rec, "out_stem")) {
    cfg.out_stem = get<std::string>(rec, "out_stem");
  } else {
    const std::string image = image_string(root);
    if (!image.empty()) cfg.out_stem = derive_out_stem(fs::path(image).filename().string());
  }

  if (!has(rec, "patch")) return;
  std::set<std::string> ids;
  std::set<uint32_t> physical;
  for (const toml::value& entry : get<toml::array>(rec, "patch")) {
    RecompilerPatch patch;
    patch.id = get<std::string>(entry, "id");
    patch.address = hex(entry, "address", "recompiler.patch.address");
    patch.expected = hex(entry, "expected", "recompiler.patch.expected");
    patch.replacement = hex(entry, "replacement", "recompiler.patch.replacement");
    patch.note = get_or<std::string>(entry, "note", "");
    if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
    if (patch.address % 4 != 0) {
      fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", file, patch.id,
                       patch.address));
    }
    if (!ids.insert(patch.id).second) fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", file, patch.id));
    const uint32_t phys = patch.address & kPhysicalMask;
    if (!physical.insert(phys).second) {
      fail(
          fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one "
                      "site)",
                      file, phys));
    }
    cfg.patches.push_back(std::move(patch));
  }
}

bool aligned_main_ram(uint32_t address) {
  return address < 0xC0000000 && address % 4 == 0 && (address & kPhysicalMask) < 0x800000;
}

// [data_shards] funcs and the function and site lists of [recompiler].
void read_codegen_lists(const toml::value& root, GameConfig& cfg) {
  if (has(root, "data_shards")) {
    cfg.data_shard_funcs = hex_list(root.at("data_shards"), "funcs", "data_shards.funcs");
  }
  const toml::value& rec = has(root, "recompiler") ? root.at("recompiler") : empty_table();
  cfg.mod_instruction_sites = hex_list(rec, "mod_instruction_sites", "recompiler.mod_instruction_sites");
  for (uint32_t site : cfg.mod_instruction_sites) {
    if (!aligned_main_ram(site)) fail("mod instruction site must be aligned main RAM");
  }
  cfg.mod_function_entry_funcs = hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
  cfg.hot_funcs = hex_list(rec, "hot_funcs", "recompiler.hot_funcs");
  cfg.load_charge_batch = get_or<bool>(rec, "load_charge_batch", false);
  cfg.load_charge_batch_funcs = hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
  if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

}  // namespace

namespace config_read {

const toml::value& table(const toml::value& t, const char* k) {
  const toml::value& v = t.at(k);
  (void)v.as_table();  // a value that is not a table raises the type error
  return v;
}

uint32_t hex(const toml::value& t, const char* k, const std::string& field) {
  (void)get<std::string>(t, k);  // a missing key or another type raises the TOML library's error
  return parse_hex_value(t.at(k), field);
}

std::vector<uint32_t> hex_list(const toml::value& t, const char* k, const std::string& field) {
  std::vector<uint32_t> out;
  if (!has(t, k)) return out;
  (void)get<std::vector<std::string>>(t, k);
  for (const toml::value& v : t.at(k).as_array()) out.push_back(parse_hex_value(v, field));
  return out;
}

fs::path path(const toml::value& t, const char* k, const fs::path& project_root) {
  return host_resolve(project_root, get<std::string>(t, k));
}

std::string ascii_lower(std::string s) { return text_to_lower(s); }

}  // namespace config_read

namespace {

// One hex word: leading blanks, an optional 0x or 0X, hex digits, then
// nothing but blanks, or blanks and a '#' note. The short reason of a
// refusal, or null with the value.
const char* read_hex_word(const std::string& text, uint32_t* value) {
  const auto blank = [&text](size_t i) { return i < text.size() && std::isspace(static_cast<unsigned char>(text[i])); };
  size_t i = 0;
  while (blank(i)) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return "sign";
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2])))
    i += 2;
  const size_t first = i;
  uint64_t v = 0;
  while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // stays above 32 bits
    ++i;
  }
  if (i == first) return "stoull";  // no digit
  size_t j = i;
  while (blank(j)) ++j;
  if (j < text.size() && !(j > i && text[j] == '#')) return "trailing characters";
  if (v > 0xFFFFFFFFull) return "above 32 bits";
  *value = static_cast<uint32_t>(v);
  return nullptr;
}

}  // namespace

uint32_t parse_hex(const std::string& text, const std::string& field) {
  uint32_t value = 0;
  if (const char* why = read_hex_word(text, &value))
    throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, why));
  return value;
}

uint32_t parse_hex_value(const toml::value& v, const std::string& field) {
  const std::string& text = v.as_string();
  uint32_t value = 0;
  if (const char* why = read_hex_word(text, &value))
    throw std::runtime_error(fmt::format("config field '{}' at line {}: expected hex string, got '{}' ({})", field,
                                         v.location().first_line_number(), text, why));
  return value;
}

std::string derive_out_stem(const std::string& name) {
  if (name.size() >= 4) {
    const std::string tail = config_read::ascii_lower(name.substr(name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
  }
  return name;
}

fs::path find_project_root(const fs::path& file) {
  const fs::path start = absolute_from_cwd(file).parent_path();
  if (object_exists(start / "licenses" / "kelvantor-LICENSE")) return start;
  fs::path dir = start;
  for (int examined = 0; examined < 8; ++examined) {
    for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
      if (object_exists(dir / marker)) return dir;
    }
    const fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return start;
}

GameConfig load_game_config(const fs::path& file) {
  GameConfig cfg;
  cfg.config_path = absolute_from_cwd(file);
  const std::string where = cfg.config_path.string();
  {
    std::error_code ec;
    const fs::file_status st = fs::status(cfg.config_path, ec);
    if (ec || !fs::exists(st)) fail(fmt::format("game config not found: {}", where));
  }
  cfg.project_root = find_project_root(cfg.config_path);

  toml::value root;
  try {
    root = parse_file(cfg.config_path);
  } catch (const toml::syntax_error& e) {
    fail(fmt::format("TOML syntax error in {}: {}", where, e.what()));
  }

  read_game(root, cfg);
  read_recompiler(root, cfg);
  read_load_accel(root, cfg);
  if (has(root, "video")) cfg.offer_vulkan = get_or<bool>(root.at("video"), "offer_vulkan", false);
  read_codegen_lists(root, cfg);
  read_widescreen_tables(root, cfg);
  cfg.runtime = parse_runtime_block(root, cfg.project_root);
  read_draw_distance(root, cfg);
  if (has(root, "quality")) {
    fail(
        fmt::format("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                    "title's [video] keys are its only look, and players adjust it through the built-in CRT Filter "
                    "and Image Filtering mods, docs/config_schema.md)",
                    where));
  }
  read_mod_immediate(root, cfg);
  return cfg;
}

bool draw_distance_clamp_reads(uint32_t instruction, uint32_t reg) {
  if (reg == 0 || reg > 31) return false;
  const uint32_t opcode = instruction >> 26;
  const uint32_t rs = (instruction >> 21) & 31u;
  const uint32_t rt = (instruction >> 16) & 31u;
  const uint32_t funct = instruction & 63u;
  if (opcode >= 8 && opcode <= 14) return rs == reg;  // ADDI .. XORI
  if (opcode != 0) return false;
  // clang-format off
  switch (funct) {
    case 0: case 2: case 3:  // SLL, SRL, SRA
      return rt == reg;
    case 4: case 6: case 7:  // SLLV, SRLV, SRAV
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39:  // ADD .. NOR
    case 42: case 43:  // SLT, SLTU
      return rs == reg || rt == reg;
    default:
      return false;
  }
  // clang-format on
}

std::string mod_immediate_site_error(const ModImmediateSite& site) {
  if ((site.address & 3u) != 0) return "address is not instruction-aligned";
  if ((site.address & 0x1F800000u) != 0 || site.address >= 0xC0000000u) return "address is not main RAM";
  const uint32_t opcode = site.expected >> 26;
  const bool alu_imm = opcode >= 8 && opcode <= 15;
  const bool load_store = opcode >= 32 && opcode <= 43 && opcode != 39;
  if (!alu_imm && !load_store) return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
  if (site.group >= 64) return "group must be 0..63";
  if (site.values.empty()) return "values must list at least one immediate";
  if (site.values.size() > 15) return "at most 15 values";
  return {};
}

}  // namespace KelvantorV4
