#include "config/bios_profile.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "cdrom/disc_launch.h"
#include "config/config_util.h"
#include "config/game_config.h"
#include "config/toml_read.h"
#include "host/host_resolve.h"

namespace KelvantorV4 {

namespace fs = std::filesystem;
using config_read::get;
using config_read::get_or;
using config_read::has;
using config_read::hex;
using config_read::low32;

namespace {

uint32_t hex_or(const toml::value& t, const char* k, const std::string& field, uint32_t fallback) {
  return has(t, k) ? hex(t, k, field) : fallback;
}

void read_vectors(const toml::value& rec, BiosProfile& p) {
  if (!has(rec, "bios_vectors")) return;
  for (const toml::value& e : get<toml::array>(rec, "bios_vectors")) {
    BiosVectorTable v;
    v.ram_addr = hex(e, "ram_addr", "bios_vectors.ram_addr");
    v.index_reg = low32(get<int64_t>(e, "index_reg"));
    v.table_rom_addr = hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
    v.table_count = low32(get<int64_t>(e, "table_count"));
    v.table_ram_addr = hex_or(e, "table_ram_addr", "bios_vectors.table_ram_addr", 0);
    p.bios_vectors.push_back(v);
  }
}

void read_aliases(const toml::value& rec, BiosProfile& p) {
  if (!has(rec, "bios_aliases")) return;
  for (const toml::value& e : get<toml::array>(rec, "bios_aliases")) {
    BiosAlias a;
    a.ram_addr = hex(e, "ram_addr", "bios_aliases.ram_addr");
    a.target_key = hex(e, "target_key", "bios_aliases.target_key");
    p.bios_aliases.push_back(a);
  }
}

void read_address_model(const toml::value& rec, BiosProfile& p, const std::string& where) {
  if (!has(rec, "address_model")) return;
  const toml::value& model = config_read::table(rec, "address_model");
  if (has(model, "normalize_mask") &&
      hex(model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu) {
    fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", where));
  }
  if (!has(model, "copy")) return;
  for (const toml::value& e : get<toml::array>(model, "copy")) {
    BiosAddrCopy c;
    c.name = get<std::string>(e, "name");
    c.rom_lo = hex(e, "rom_lo", "address_model.copy.rom_lo");
    c.rom_hi = hex(e, "rom_hi", "address_model.copy.rom_hi");
    c.ram_lo = hex(e, "ram_lo", "address_model.copy.ram_lo");
    c.runtime_base = hex(e, "runtime_base", "address_model.copy.runtime_base");
    const std::string key = get<std::string>(e, "dispatch_key");
    if (key != "ram" && key != "rom") {
      fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", where,
                       c.name, key));
    }
    c.dispatch_ram = key == "ram";
    c.kernel_bless = get_or<bool>(e, "kernel_bless", false);
    p.address_copies.push_back(std::move(c));
  }
}

void read_install_slots(const toml::value& rec, BiosProfile& p, const std::string& where) {
  if (!has(rec, "install_slots")) return;
  for (const toml::value& e : get<toml::array>(rec, "install_slots")) {
    BiosInstallSlot s;
    s.ram_addr = hex(e, "ram_addr", "install_slots.ram_addr");
    s.len = hex_or(e, "len", "install_slots.len", 0x10);
    if (has(e, "resume")) {
      const std::string resume = get<std::string>(e, "resume");
      if (resume == "jalr") {
        s.resume = 0;
      } else if (resume == "fallthrough") {
        s.resume = 1;
      } else if (resume == "none") {
        s.resume = 2;
      } else {
        fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                         where, s.ram_addr, resume));
      }
    }
    p.install_slots.push_back(s);
  }
}

}  // namespace

BiosProfile load_bios_config(const fs::path& path) {
  BiosProfile p;
  p.config_path = host_resolve(fs::path(), path);
  const std::string where = p.config_path.string();
  {
    std::error_code ec;
    const fs::file_status st = fs::status(p.config_path, ec);
    if (ec || !fs::exists(st)) fail(fmt::format("config file not found: {}", where));
  }
  p.project_root = find_project_root(p.config_path);

  toml::value root;
  try {
    root = config_read::parse_file(p.config_path);
  } catch (const toml::syntax_error& e) {
    fail(fmt::format("TOML syntax error in {}: {}", where, e.what()));
  }

  if (has(root, "runtime")) {
    fail(fmt::format("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
                     "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                     "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                     "deliver_event_ret enables the kernel-call HLE tier.)",
                     where));
  }

  const char* program_key = has(root, "program") ? "program" : has(root, "game") ? "game" : nullptr;
  if (program_key == nullptr) fail(fmt::format("{}: missing [program] (or [game]) block", where));
  const toml::value& prog = root.at(program_key);
  p.name = get<std::string>(prog, "name");
  p.id = get_or<std::string>(prog, "id", "");
  const char* rom_key = has(prog, "rom") ? "rom" : has(prog, "exe") ? "exe" : nullptr;
  if (rom_key == nullptr) fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
  const std::string rom_text = get<std::string>(prog, rom_key);
  p.rom = resolve_bios_rom(host_resolve(p.project_root, rom_text).string());
  p.load_address = hex(prog, "load_address", "program.load_address");
  p.entry_pc = hex_or(prog, "entry_pc", "program.entry_pc", p.load_address);
  p.text_size = hex(prog, "text_size", "program.text_size");
  if (has(prog, "image")) {
    const toml::value& image = prog.at("image");
    p.sha256 = get_or<std::string>(image, "sha256", "");
    p.redistributable = get_or<bool>(image, "redistributable", false);
  }

  if (!has(root, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", where));
  const toml::value& rec = root.at("recompiler");
  if (!has(rec, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", where));
  p.seeds = config_read::path(rec, "seeds", p.project_root);
  p.out_dir = host_resolve(p.project_root, get_or<std::string>(rec, "out_dir", "generated"));
  p.strict = get_or<bool>(rec, "strict", true);
  p.out_stem = has(rec, "out_stem") ? get<std::string>(rec, "out_stem")
                                    : derive_out_stem(fs::path(rom_text).filename().string());
  read_vectors(rec, p);
  read_aliases(rec, p);
  read_address_model(rec, p, where);
  read_install_slots(rec, p, where);
  if (has(rec, "runtime_exports")) {
    const toml::value& exports = config_read::table(rec, "runtime_exports");
    p.shell_entry_phys = hex_or(exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
    p.deliver_event_ret = hex_or(exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
  }
  return p;
}

}  // namespace KelvantorV4
