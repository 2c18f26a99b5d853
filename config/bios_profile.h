// BIOS profiles: a TOML file describing one BIOS image the way game.toml
// describes a game program (its ROM file, where it loads and starts, and how
// the code generator translates it). A profile has no runtime options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvantorV4 {

struct BiosVectorTable {
  uint32_t ram_addr = 0;
  uint32_t index_reg = 0;  // guest register carrying the function index
  uint32_t table_rom_addr = 0;
  uint32_t table_count = 0;
  uint32_t table_ram_addr = 0;  // 0: the table has no RAM copy

  bool operator==(const BiosVectorTable&) const = default;
};

struct BiosAlias {
  uint32_t ram_addr = 0;
  uint32_t target_key = 0;  // the dispatch key the address stands for

  bool operator==(const BiosAlias&) const = default;
};

// A ROM range the BIOS copies into RAM.
struct BiosAddrCopy {
  std::string name;
  uint32_t rom_lo = 0;
  uint32_t rom_hi = 0;
  uint32_t ram_lo = 0;
  uint32_t runtime_base = 0;
  bool dispatch_ram = false;  // compiled code keyed by RAM ("ram") or ROM ("rom") address
  bool kernel_bless = false;

  bool operator==(const BiosAddrCopy&) const = default;
};

// A place where the BIOS installs code at run time.
struct BiosInstallSlot {
  uint32_t ram_addr = 0;
  uint32_t len = 0x10;
  uint32_t resume = 0;  // 0 "jalr", 1 "fallthrough", 2 "none"

  bool operator==(const BiosInstallSlot&) const = default;
};

struct BiosProfile {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path rom;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  std::string sha256;
  bool redistributable = false;
  std::filesystem::path seeds;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string out_stem;
  std::vector<BiosVectorTable> bios_vectors;
  std::vector<BiosAlias> bios_aliases;
  std::vector<BiosAddrCopy> address_copies;
  std::vector<BiosInstallSlot> install_slots;
  uint32_t shell_entry_phys = 0;   // non-zero enables the boot skip
  uint32_t deliver_event_ret = 0;  // non-zero enables high-level kernel calls

  bool operator==(const BiosProfile&) const = default;
};

// Reads the profile at `path` (absolute or relative to the current folder).
// Throws std::runtime_error, or the TOML library's error for a missing key or
// a wrong type; never returns a partly filled record.
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace KelvantorV4
