// BIOS profiles: every key, default and refusal of the profile reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <toml.hpp>

#include "config/bios_profile.h"
#include "config_fixture.h"

namespace {

using namespace KelvantorV4;
namespace fs = std::filesystem;

const std::string kProgram = R"([program]
name = "Test BIOS"
rom = "roms/SCPH-1001.BIN"
load_address = "0xBFC00000"
text_size = "0x80000"
)";
const std::string kRecompiler = "[recompiler]\nseeds = \"bios_seeds.txt\"\n";

class BiosProfileFile : public kelvantor::test::ConfigProject {
 protected:
  BiosProfile load(const std::string& text) { return load_bios_config(write("bios.toml", text)); }

  // The message of the failing load, with the profile's path written {file}.
  std::string error_of(const std::string& text) {
    try {
      load(text);
    } catch (const std::exception& e) {
      std::string message = e.what();
      const std::string file = (root_ / "bios.toml").string();
      for (std::size_t at; (at = message.find(file)) != std::string::npos;) message.replace(at, file.size(), "{file}");
      return message;
    }
    return "";
  }
};

TEST_F(BiosProfileFile, MinimalProfileTakesEveryDefault) {
  const BiosProfile p = load(kProgram + kRecompiler);
  EXPECT_EQ(p.config_path, root_ / "bios.toml");
  EXPECT_EQ(p.project_root, root_);
  EXPECT_EQ(p.name, "Test BIOS");
  EXPECT_EQ(p.id, "");
  EXPECT_EQ(p.rom, root_ / "roms/SCPH-1001.BIN");
  EXPECT_EQ(p.load_address, 0xBFC00000u);
  EXPECT_EQ(p.entry_pc, 0xBFC00000u) << "the entry defaults to the load address";
  EXPECT_EQ(p.text_size, 0x80000u);
  EXPECT_EQ(p.sha256, "");
  EXPECT_FALSE(p.redistributable);
  EXPECT_EQ(p.seeds, root_ / "bios_seeds.txt");
  EXPECT_EQ(p.out_dir, root_ / "generated");
  EXPECT_TRUE(p.strict);
  EXPECT_EQ(p.out_stem, "SCPH-1001") << "the .BIN extension leaves the stem";
  EXPECT_TRUE(p.bios_vectors.empty());
  EXPECT_TRUE(p.bios_aliases.empty());
  EXPECT_TRUE(p.address_copies.empty());
  EXPECT_TRUE(p.install_slots.empty());
  EXPECT_EQ(p.shell_entry_phys, 0u);
  EXPECT_EQ(p.deliver_event_ret, 0u);
}

TEST_F(BiosProfileFile, EveryKeyIsRead) {
  const BiosProfile p = load(R"(
[program]
name = "Full"
id = "full-1"
rom = "a/open.rom"
exe = "b/other.bin"
load_address = "BFC00000"
entry_pc = "0xBFC00180"
text_size = "0x7FFF0"
unknown = 1
[program.image]
sha256 = "ab12"
redistributable = true
[recompiler]
seeds = "/abs/seeds.txt"
out_dir = "out/bios"
strict = false
out_stem = "kernel"
[[recompiler.bios_vectors]]
ram_addr = "0xA0"
index_reg = 9
table_rom_addr = "0xBFC10000"
table_count = 180
table_ram_addr = "0x200"
[[recompiler.bios_vectors]]
ram_addr = "0xB0"
index_reg = 4294967305
table_rom_addr = "0xBFC10400"
table_count = 94
[[recompiler.bios_aliases]]
ram_addr = "0x5C4"
target_key = "0xBFC0D000"
[recompiler.address_model]
normalize_mask = "0x1fffffff"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC18000"
ram_lo = "0x500"
runtime_base = "0x80000500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "0xBFC18000"
rom_hi = "0xBFC60000"
ram_lo = "0x30000"
runtime_base = "0x80030000"
dispatch_key = "rom"
[[recompiler.install_slots]]
ram_addr = "0xC80"
[[recompiler.install_slots]]
ram_addr = "0xCA0"
len = "0x20"
resume = "fallthrough"
[[recompiler.install_slots]]
ram_addr = "0xCC0"
resume = "none"
[[recompiler.install_slots]]
ram_addr = "0xCE0"
resume = "jalr"
[recompiler.runtime_exports]
shell_entry_phys = "0x30000"
deliver_event_ret = "0xBFC0E000"
)");
  EXPECT_EQ(p.id, "full-1");
  EXPECT_EQ(p.rom, root_ / "a/open.rom") << "rom is preferred to exe";
  EXPECT_EQ(p.entry_pc, 0xBFC00180u);
  EXPECT_EQ(p.text_size, 0x7FFF0u);
  EXPECT_EQ(p.sha256, "ab12");
  EXPECT_TRUE(p.redistributable);
  EXPECT_EQ(p.seeds, fs::path("/abs/seeds.txt"));
  EXPECT_EQ(p.out_dir, root_ / "out/bios");
  EXPECT_FALSE(p.strict);
  EXPECT_EQ(p.out_stem, "kernel");
  ASSERT_EQ(p.bios_vectors.size(), 2u);
  EXPECT_EQ(p.bios_vectors[0], (BiosVectorTable{0xA0, 9, 0xBFC10000, 180, 0x200}));
  EXPECT_EQ(p.bios_vectors[1], (BiosVectorTable{0xB0, 9, 0xBFC10400, 94, 0})) << "low 32 bits, RAM table default 0";
  ASSERT_EQ(p.bios_aliases.size(), 1u);
  EXPECT_EQ(p.bios_aliases[0], (BiosAlias{0x5C4, 0xBFC0D000}));
  ASSERT_EQ(p.address_copies.size(), 2u);
  EXPECT_EQ(p.address_copies[0], (BiosAddrCopy{"kernel", 0xBFC10000, 0xBFC18000, 0x500, 0x80000500, true, true}));
  EXPECT_EQ(p.address_copies[1], (BiosAddrCopy{"shell", 0xBFC18000, 0xBFC60000, 0x30000, 0x80030000, false, false}));
  ASSERT_EQ(p.install_slots.size(), 4u);
  EXPECT_EQ(p.install_slots[0], (BiosInstallSlot{0xC80, 0x10, 0}));
  EXPECT_EQ(p.install_slots[1], (BiosInstallSlot{0xCA0, 0x20, 1}));
  EXPECT_EQ(p.install_slots[2], (BiosInstallSlot{0xCC0, 0x10, 2}));
  EXPECT_EQ(p.install_slots[3], (BiosInstallSlot{0xCE0, 0x10, 0}));
  EXPECT_EQ(p.shell_entry_phys, 0x30000u);
  EXPECT_EQ(p.deliver_event_ret, 0xBFC0E000u);
}

TEST_F(BiosProfileFile, GameTableStandsForProgram) {
  std::string as_game = kProgram;
  as_game.replace(0, 9, "[game]");
  const BiosProfile from_game = load(as_game + kRecompiler);
  const BiosProfile from_program = load(kProgram + kRecompiler);
  EXPECT_EQ(from_game, from_program);
  // With both, [program] is used.
  const BiosProfile both = load(kProgram + "[game]\nname = \"ignored\"\n" + kRecompiler);
  EXPECT_EQ(both.name, "Test BIOS");
  // exe alone is taken, and names the stem.
  std::string with_exe = kProgram;
  with_exe.replace(with_exe.find("rom ="), 5, "exe =");
  EXPECT_EQ(load(with_exe + kRecompiler).out_stem, "SCPH-1001");
}

TEST_F(BiosProfileFile, SmallerTablesTakeTheirDefaults) {
  const BiosProfile p = load(kProgram + kRecompiler + "[recompiler.runtime_exports]\n[recompiler.address_model]\n");
  EXPECT_EQ(p.shell_entry_phys, 0u);
  EXPECT_EQ(p.deliver_event_ret, 0u);
  EXPECT_TRUE(p.address_copies.empty());
}

const char* const kRefusal =
    "{file}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime "
    "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
    "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
    "kernel-call HLE tier.)";

struct RefusedCase {
  const char* name;
  std::string text;
  std::string message;
};

const std::string kCopy =
    "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"1\"\nram_lo = \"2\"\n"
    "runtime_base = \"3\"\n";

const RefusedCase kRefused[] = {
    {"RuntimeTable", "[runtime]\nfast_boot = true\n" + kProgram + kRecompiler, kRefusal},
    // Before the program table is looked at: neither file has one.
    {"RuntimeString", "runtime = \"fast\"\n" + kRecompiler, kRefusal},
    {"RuntimeNumber", "runtime = 3\n", kRefusal},
    {"NoProgram", kRecompiler, "{file}: missing [program] (or [game]) block"},
    {"NoRomOrExe", "[program]\nname = \"x\"\nload_address = \"0\"\ntext_size = \"0\"\n" + kRecompiler,
     "{file}: [program] missing 'rom' or 'exe' field"},
    {"NoRecompiler", kProgram, "{file}: missing [recompiler] block"},
    {"NoSeeds", kProgram + "[recompiler]\nstrict = true\n", "{file}: [recompiler] missing 'seeds' field"},
    {"MaskAllOnes", kProgram + kRecompiler + "[recompiler.address_model]\nnormalize_mask = \"0xFFFFFFFF\"\n",
     "{file}: address_model.normalize_mask must be 0x1FFFFFFF"},
    {"DispatchKeyUpperCase", kProgram + kRecompiler + kCopy + "dispatch_key = \"RAM\"\n",
     "{file}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
    {"ResumeUpperCase", kProgram + kRecompiler + "[[recompiler.install_slots]]\nram_addr = \"0xc80\"\nresume = \"JALR\"\n",
     "{file}: install_slots 0x00000C80: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'JALR'"},
    {"BadLoadAddress",
     "[program]\nname = \"x\"\nrom = \"r.bin\"\nload_address = \"zz\"\ntext_size = \"0\"\n" + kRecompiler,
     "config field 'program.load_address' at line 4: expected hex string, got 'zz' (stoull)"},
    {"BadVectorHex",
     kProgram + kRecompiler +
         "[[recompiler.bios_vectors]]\nram_addr = \"xA0\"\nindex_reg = 9\ntable_rom_addr = \"0\"\ntable_count = 1\n",
     "config field 'bios_vectors.ram_addr' at line 9: expected hex string, got 'xA0' (stoull)"},
    {"BadSlotLen", kProgram + kRecompiler + "[[recompiler.install_slots]]\nram_addr = \"0\"\nlen = \"g\"\n",
     "config field 'install_slots.len' at line 10: expected hex string, got 'g' (stoull)"},
    {"BadExportHex", kProgram + kRecompiler + "[recompiler.runtime_exports]\ndeliver_event_ret = \"?\"\n",
     "config field 'runtime_exports.deliver_event_ret' at line 9: expected hex string, got '?' (stoull)"},
};

class BiosProfileRefused : public BiosProfileFile, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BiosProfileRefused, WithItsMessage) {
  const RefusedCase& c = GetParam();
  if (c.message == kRefusal) {
    // The dash is the three bytes of U+2014.
    ASSERT_NE(c.message.find("\xE2\x80\x94"), std::string::npos);
  }
  EXPECT_EQ(error_of(c.text), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, BiosProfileRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BiosProfileFile, MaskFormsAccepted) {
  for (const char* mask : {"1FFFFFFF", "0x1fffffff", "0x1FFFFFFF"}) {
    SCOPED_TRACE(mask);
    EXPECT_NO_THROW(load(kProgram + kRecompiler + "[recompiler.address_model]\nnormalize_mask = \"" + mask + "\"\n"));
  }
}

TEST_F(BiosProfileFile, TomlLibraryErrorsByKind) {
  // A vector without table_count: the missing-key error.
  EXPECT_THROW(load(kProgram + kRecompiler +
                    "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0\"\n"),
               std::out_of_range);
  EXPECT_THROW(load(kProgram + kRecompiler + kCopy), std::out_of_range);
  // Wrong types.
  EXPECT_THROW(load(kProgram + "[recompiler]\nseeds = \"s\"\nbios_vectors = 3\n"), toml::type_error);
  EXPECT_THROW(load(kProgram + "[recompiler]\nseeds = \"s\"\naddress_model = 1\n"), toml::type_error);
  EXPECT_THROW(load(kProgram + "[recompiler]\nseeds = \"s\"\nruntime_exports = \"x\"\n"), toml::type_error);
  EXPECT_THROW(load(kProgram + "[recompiler]\nseeds = 5\n"), toml::type_error);
  // A syntax error names the file.
  EXPECT_EQ(error_of("[program\n").rfind("TOML syntax error in {file}: ", 0), 0u);
}

TEST_F(BiosProfileFile, MissingProfile) {
  try {
    load_bios_config(root_ / "absent.toml");
    FAIL() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "config file not found: " + (root_ / "absent.toml").string());
  }
}

TEST_F(BiosProfileFile, RelativePathIsTakenFromTheCurrentFolder) {
  write("bios.toml", kProgram + kRecompiler);
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  BiosProfile p;
  EXPECT_NO_THROW(p = load_bios_config("bios.toml"));
  fs::current_path(before);
  EXPECT_EQ(p.config_path, root_ / "bios.toml");
  EXPECT_EQ(p.rom, root_ / "roms/SCPH-1001.BIN");
}

TEST_F(BiosProfileFile, MissingRomIsFoundByModelToken) {
  write("roms/bios1001.bin", std::string(16, 'a'));
  write("roms/bios/BACKUP-1001.ROM", std::string(16, 'b'));
  const BiosProfile p = load("[program]\nname = \"x\"\nrom = \"roms/bios-1001.bin\"\nload_address = \"0\"\n"
                             "text_size = \"0\"\n" +
                             kRecompiler);
  EXPECT_EQ(p.rom, root_ / "roms/bios/BACKUP-1001.ROM");
  EXPECT_EQ(p.out_stem, "bios-1001") << "the stem follows the name written in the profile";
}

#ifdef KV_OPENBIOS_IMAGE
TEST_F(BiosProfileFile, OpenBiosImageProfile) {
  ASSERT_TRUE(fs::is_regular_file(KV_OPENBIOS_IMAGE));
  const BiosProfile p = load(std::string("[program]\nname = \"Kelvantor open BIOS\"\nrom = \"") + KV_OPENBIOS_IMAGE +
                             "\"\nload_address = \"0xBFC00000\"\ntext_size = \"0x80000\"\n"
                             "[program.image]\nredistributable = true\n" +
                             kRecompiler);
  EXPECT_EQ(p.rom, fs::path(KV_OPENBIOS_IMAGE));
  EXPECT_EQ(fs::file_size(p.rom), 0x80000u);
  EXPECT_EQ(p.load_address, 0xBFC00000u);
  EXPECT_EQ(p.entry_pc, 0xBFC00000u);
  EXPECT_EQ(p.text_size, 0x80000u);
  EXPECT_EQ(p.out_stem, "openbios");
  EXPECT_TRUE(p.redistributable);
}
#endif

}  // namespace
