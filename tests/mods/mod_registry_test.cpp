// The plugin registry: the refusal rules of every registration kind, the
// queries by id, session resets, the resolver and preparer maps, and the
// audit of registered ids against manifests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/cpu_state.h"
#include "mods/mod_plugins.h"

namespace {

namespace fs = std::filesystem;
using namespace KelvantorV4;

void cb_a() {}
void cb_b() {}
void pcm_a(int16_t *, uint32_t) {}
void entry_a(CPUState *, uint32_t) {}
int filter_a(CPUState *, uint32_t) { return 0; }
uint32_t mem_a(const CPUState *, uint32_t, uint32_t, uint32_t address) { return address; }

// An instruction word with the given opcode field.
constexpr uint32_t op(uint32_t opcode) { return opcode << 26 | 0x00A40010u; }

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { mod_clear_plugins_for_tests(); }
  void TearDown() override { mod_clear_plugins_for_tests(); }
};

TEST_F(Registry, PluginIdRule) {
  const std::string longest(96, 'a');
  struct Row {
    std::string id;
    bool ok;
  };
  const Row rows[] = {{"a", true},        {"psx.hd-textures", true}, {longest, true}, {"a_b-c.9", true},
                      {"", false},        {".x", false},             {"x.", false},   {"Upper", false},
                      {"a b", false},     {longest + "a", false},    {"a/b", false},  {"\xC3\xA9", false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    mod_clear_plugins_for_tests();
    EXPECT_EQ(mod_plugin_id_valid(row.id), row.ok);
    // Every kind applies the rule and changes nothing when it refuses.
    EXPECT_EQ(mod_register_vblank_plugin(row.id, cb_a), row.ok);
    EXPECT_EQ(mod_register_pcm_plugin(row.id, pcm_a), row.ok);
    EXPECT_EQ(mod_register_function_entry_plugin(row.id, 0x80010000u, entry_a), row.ok);
    EXPECT_EQ(mod_register_guest_function_plugin(row.id, 0x8F000000u, entry_a), row.ok);
    EXPECT_EQ(mod_register_instruction_plugin(row.id, 0x80010000u, 0, entry_a), row.ok);
    EXPECT_EQ(mod_register_function_override_marker(row.id), row.ok);
    EXPECT_EQ(mod_register_builtin_resolver(row.id, [](auto &&...) { return true; }), row.ok);
    EXPECT_EQ(mod_register_media_preparer(row.id, [](auto &&...) { return true; }, nullptr), row.ok);
    EXPECT_EQ(mod_registered_plugin_ids().size(), row.ok ? 1u : 0u);
    mod_clear_builtin_resolvers_for_tests();
    mod_clear_media_preparers_for_tests();
  }
}

// One row per registration case: the kind, its arguments, the expected
// result, all under one registry that grows row by row.
TEST_F(Registry, RegistrationRules) {
  struct Row {
    const char *what;
    std::function<bool()> call;
    bool ok;
  };
  const Row rows[] = {
      {"simple callbacks, each kind once",
       [] {
         return mod_register_savestate_plugin("p", cb_a) && mod_register_activation_plugin("p", cb_a) &&
                mod_register_session_reset_plugin("p", cb_a) && mod_register_vblank_plugin("p", cb_a) &&
                mod_register_pcm_plugin("p", pcm_a);
       },
       true},
      {"second savestate", [] { return mod_register_savestate_plugin("p", cb_b); }, false},
      {"second activation", [] { return mod_register_activation_plugin("p", cb_b); }, false},
      {"second session reset", [] { return mod_register_session_reset_plugin("p", cb_b); }, false},
      {"second vblank", [] { return mod_register_vblank_plugin("p", cb_b); }, false},
      {"second pcm", [] { return mod_register_pcm_plugin("p", pcm_a); }, false},
      {"null simple callback", [] { return mod_register_vblank_plugin("q", nullptr); }, false},
      {"null pcm callback", [] { return mod_register_pcm_plugin("q", nullptr); }, false},
      {"entry hook", [] { return mod_register_function_entry_plugin("e", 0x80010000u, entry_a); }, true},
      {"filter at the same low 29 bits",
       [] { return mod_register_function_filter_plugin("e", 0x00010000u, filter_a); }, false},
      {"entry at the same low 29 bits through KSEG1",
       [] { return mod_register_function_entry_plugin("e", 0xA0010000u, entry_a); }, false},
      {"filter elsewhere", [] { return mod_register_function_filter_plugin("e", 0x80010004u, filter_a); }, true},
      {"same address under another id",
       [] { return mod_register_function_entry_plugin("e2", 0x80010000u, entry_a); }, true},
      {"entry at address 0", [] { return mod_register_function_entry_plugin("e", 0, entry_a); }, false},
      {"null entry", [] { return mod_register_function_entry_plugin("e", 0x80020000u, nullptr); }, false},
      {"null filter", [] { return mod_register_function_filter_plugin("e", 0x80020000u, nullptr); }, false},
      {"guest function", [] { return mod_register_guest_function_plugin("g", 0x8F000000u, entry_a); }, true},
      {"guest function in RAM", [] { return mod_register_guest_function_plugin("g", 0x80001000u, entry_a); },
       false},
      {"guest function misaligned", [] { return mod_register_guest_function_plugin("g", 0x8F000002u, entry_a); },
       false},
      {"guest function in KSEG2", [] { return mod_register_guest_function_plugin("g", 0xC0000000u, entry_a); },
       false},
      {"guest function taken by another id",
       [] { return mod_register_guest_function_plugin("g2", 0x0F000000u, entry_a); }, false},
      {"guest function at the window's end",
       [] { return mod_register_guest_function_plugin("g2", 0xAFFFFFFCu, entry_a); }, true},
      {"null guest function", [] { return mod_register_guest_function_plugin("g2", 0x8F000010u, nullptr); },
       false},
      {"instruction hook at RAM's last word",
       [] { return mod_register_instruction_plugin("i", 0x807FFFFCu, 0, entry_a); }, true},
      {"instruction hook past RAM", [] { return mod_register_instruction_plugin("i", 0x80800000u, 0, entry_a); },
       false},
      {"instruction hook misaligned", [] { return mod_register_instruction_plugin("i", 0x80010002u, 0, entry_a); },
       false},
      {"instruction hook in KSEG2", [] { return mod_register_instruction_plugin("i", 0xC0000000u, 0, entry_a); },
       false},
      {"second instruction hook at the same physical word",
       [] { return mod_register_instruction_plugin("i", 0x007FFFFCu, 1, entry_a); }, false},
      {"memory-address hook after an instruction hook there",
       [] { return mod_register_memory_address_plugin("i", 0x807FFFFCu, op(0x23), mem_a); }, true},
      {"the same address and word again",
       [] { return mod_register_memory_address_plugin("i", 0xA07FFFFCu, op(0x23), mem_a); }, false},
      {"the same address, another word",
       [] { return mod_register_memory_address_plugin("i", 0x807FFFFCu, op(0x2B), mem_a); }, true},
      {"memory-address hook first", [] { return mod_register_memory_address_plugin("m", 0x80020000u, op(0x20), mem_a); },
       true},
      {"instruction hook after a memory-address hook there",
       [] { return mod_register_instruction_plugin("m", 0x80020000u, op(0x20), entry_a); }, false},
      {"memory-address hook past RAM",
       [] { return mod_register_memory_address_plugin("m", 0x80800000u, op(0x23), mem_a); }, false},
      {"null memory-address callback",
       [] { return mod_register_memory_address_plugin("m", 0x80020100u, op(0x23), nullptr); }, false},
      {"override marker", [] { return mod_register_function_override_marker("o"); }, true},
      {"second override marker", [] { return mod_register_function_override_marker("o"); }, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(), row.ok);
  }
  // What the rows left behind.
  const auto entries = mod_function_entry_hooks("e");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].address, 0x80010000u);  // kept unchanged
  EXPECT_EQ(entries[0].entry, &entry_a);
  EXPECT_EQ(entries[0].filter, nullptr);
  EXPECT_EQ(entries[1].filter, &filter_a);
  const auto guests = mod_guest_functions("g2");
  ASSERT_EQ(guests.size(), 1u);
  EXPECT_EQ(guests[0].address, 0x0FFFFFFCu);  // physical
  const auto hooks = mod_instruction_hooks("i");
  ASSERT_EQ(hooks.size(), 3u);
  EXPECT_EQ(hooks[0].address, 0x007FFFFCu);
  EXPECT_EQ(hooks[0].instruction, &entry_a);
  EXPECT_EQ(hooks[1].memory_address, &mem_a);
  EXPECT_EQ(hooks[1].word, op(0x23));
  EXPECT_EQ(mod_pcm_callback("p"), &pcm_a);
  EXPECT_EQ(mod_pcm_callback("nobody"), nullptr);
  EXPECT_TRUE(mod_function_entry_hooks("nobody").empty());
  // A marker alone counts as registered but is not listed.
  EXPECT_TRUE(mod_plugin_registered("o"));
  EXPECT_FALSE(mod_plugin_registered("nobody"));
  EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"e", "e2", "g", "g2", "i", "m", "p"}));
}

// Every opcode against the memory-address rule: loads, stores and the two
// GTE transfers are taken, ADDIU and everything else refused.
TEST_F(Registry, MemoryAddressHooksTakeOnlyLoadsAndStores) {
  const uint32_t accepted[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x32, 0x3A};
  for (uint32_t opcode = 0; opcode < 64; ++opcode) {
    SCOPED_TRACE(opcode);
    bool want = false;
    for (uint32_t a : accepted) want = want || a == opcode;
    EXPECT_EQ(mod_register_memory_address_plugin("m", 0x80010000u + opcode * 4, op(opcode), mem_a), want);
  }
  EXPECT_FALSE(mod_register_memory_address_plugin("m", 0x80030000u, op(0x09), mem_a));  // ADDIU
  EXPECT_TRUE(mod_register_memory_address_plugin("m", 0x80030000u, op(0x23), mem_a));   // LW
}

std::vector<std::string> g_registry_calls;

TEST_F(Registry, CallsByIdAndSessionResetsInIdOrder) {
  g_registry_calls.clear();
  // Registered out of order; resets run by ascending id.
  ASSERT_TRUE(mod_register_session_reset_plugin("zeta", [] { g_registry_calls.push_back("zeta"); }));
  ASSERT_TRUE(mod_register_session_reset_plugin("alpha", [] { g_registry_calls.push_back("alpha"); }));
  ASSERT_TRUE(mod_register_session_reset_plugin("mid.one", [] { g_registry_calls.push_back("mid.one"); }));
  ASSERT_TRUE(mod_register_vblank_plugin("beta", [] { g_registry_calls.push_back("beta"); }));
  mod_reset_plugin_sessions();
  EXPECT_EQ(g_registry_calls, (std::vector<std::string>{"alpha", "mid.one", "zeta"}));

  g_registry_calls.clear();
  ASSERT_TRUE(mod_register_activation_plugin("beta", [] { g_registry_calls.push_back("activate"); }));
  ASSERT_TRUE(mod_register_savestate_plugin("beta", [] { g_registry_calls.push_back("save"); }));
  mod_invoke_vblank_plugin("beta");
  mod_invoke_activation_plugin("beta");
  mod_invoke_savestate_plugin("beta");
  mod_invoke_vblank_plugin("alpha");  // has no VBlank callback
  mod_invoke_vblank_plugin("nobody");
  EXPECT_EQ(g_registry_calls, (std::vector<std::string>{"beta", "activate", "save"}));
}

TEST_F(Registry, PlainNameEntryPoints) {
  EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, cb_a), 0);
  EXPECT_EQ(psx_mod_register_vblank_plugin("kv.plain", cb_a), 1);
  EXPECT_EQ(psx_mod_register_vblank_plugin("kv.plain", cb_b), 0);
  EXPECT_EQ(psx_mod_register_activation_plugin("kv.plain", cb_a), 1);
  EXPECT_EQ(psx_mod_register_session_reset_plugin("kv.plain", nullptr), 0);
  EXPECT_EQ(psx_mod_register_session_reset_plugin("kv.plain", cb_a), 1);
  EXPECT_EQ(psx_mod_register_savestate_plugin("Bad", cb_a), 0);
  EXPECT_EQ(psx_mod_register_savestate_plugin("kv.plain", cb_a), 1);
  EXPECT_EQ(psx_mod_register_pcm_plugin(nullptr, pcm_a), 0);
  EXPECT_EQ(psx_mod_register_pcm_plugin("kv.plain", pcm_a), 1);
  EXPECT_EQ(mod_pcm_callback("kv.plain"), &pcm_a);
  EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"kv.plain"});
}

TEST_F(Registry, ResolverAndPreparerMaps) {
  mod_clear_builtin_resolvers_for_tests();
  mod_clear_media_preparers_for_tests();
  int which = 0;
  EXPECT_FALSE(mod_register_builtin_resolver("kv.res", nullptr));
  EXPECT_TRUE(mod_register_builtin_resolver("kv.res", [&](const ModPackage &, const ModSelection &,
                                                          const ModBuiltinResolverContext &c,
                                                          std::vector<ModResolution::Write> &writes,
                                                          std::vector<std::string> &) {
    writes.push_back({});
    writes.back().package_id = c.active_packages->begin()->first;
    which = 1;
    return true;
  }));
  EXPECT_FALSE(mod_register_builtin_resolver("kv.res", [&](auto &&...) { which = 2; return false; }));
  const ModBuiltinResolver *r = mod_builtin_resolver("kv.res");
  ASSERT_NE(r, nullptr);
  std::vector<ModResolution::Write> writes;
  std::vector<std::string> messages;
  const std::map<std::string, const ModPackage *> active{{"SLUS-00001", nullptr}};
  ModBuiltinResolverContext context{&active, nullptr};
  EXPECT_TRUE((*r)(ModPackage{}, ModSelection{}, context, writes, messages));
  EXPECT_EQ(which, 1);  // the first registration stayed
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].package_id, "SLUS-00001");
  EXPECT_EQ(mod_builtin_resolver("kv.other"), nullptr);

  EXPECT_FALSE(mod_register_media_preparer("kv.prep", nullptr, [](auto &&...) { return true; }));
  EXPECT_TRUE(mod_register_media_preparer(
      "kv.prep",
      [](const ModPrepareContext &, std::map<std::string, fs::path> &out, std::string &) {
        out["disc"] = "normal";
        return true;
      },
      [](const ModPrepareContext &, std::map<std::string, fs::path> &out, std::string &) {
        out["disc"] = "alternate";
        return true;
      }));
  EXPECT_FALSE(mod_register_media_preparer("kv.prep", [](auto &&...) { return false; }, nullptr));
  EXPECT_TRUE(mod_register_media_preparer("kv.single", [](auto &&...) { return true; }, nullptr));
  std::map<std::string, fs::path> outputs;
  std::string error;
  ASSERT_NE(mod_media_preparer("kv.prep", false), nullptr);
  ASSERT_NE(mod_media_preparer("kv.prep", true), nullptr);
  (*mod_media_preparer("kv.prep", false))(ModPrepareContext{}, outputs, error);
  EXPECT_EQ(outputs["disc"], "normal");
  (*mod_media_preparer("kv.prep", true))(ModPrepareContext{}, outputs, error);
  EXPECT_EQ(outputs["disc"], "alternate");
  EXPECT_EQ(mod_media_preparer("kv.single", true), nullptr);
  EXPECT_EQ(mod_media_preparer("kv.none", false), nullptr);
  mod_clear_builtin_resolvers_for_tests();
  mod_clear_media_preparers_for_tests();
  EXPECT_EQ(mod_builtin_resolver("kv.res"), nullptr);
  EXPECT_EQ(mod_media_preparer("kv.prep", false), nullptr);
}

class Audit : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    root_ = fs::temp_directory_path() / ("kv_audit_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    Registry::TearDown();
  }
  fs::path write(const std::string &rel, const std::string &text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string manifest(const std::string &id, const std::vector<std::string> &plugins) {
    std::string text = "format_version = 5\nid = \"" + id +
                       "\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n"
                       "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    for (const std::string &p : plugins) text += "[[plugin]]\nfeature = \"f\"\nid = \"" + p + "\"\n";
    return text;
  }
  fs::path root_;
};

TEST_F(Audit, DeclaredUndeclaredAndErrors) {
  ASSERT_TRUE(mod_register_vblank_plugin("kv.one", cb_a));
  ASSERT_TRUE(mod_register_vblank_plugin("kv.two", cb_a));
  ASSERT_TRUE(mod_register_function_override_marker("kv.marker"));  // never listed
  write("a/manifest.toml", manifest("a", {"kv.one", "kv.extra"}));
  write("deep/b/1.0.0/manifest.toml", manifest("b", {"kv.extra", "kv.another"}));
  write("deep/b/notes/MANIFEST.toml", "not read: another name");
  // Valid TOML that the reader refuses for its content.
  const fs::path bad = write("c/manifest.toml", manifest("Not An Id", {"kv.never"}));
  fs::create_directories(root_ / "dir/manifest.toml");  // a folder of that name is no manifest

  ModPluginAudit audit = mod_audit_registered_plugins({root_.string()});
  EXPECT_EQ(audit.manifests, 2u);
  EXPECT_EQ(audit.declared, (std::vector<std::string>{"kv.another", "kv.extra", "kv.one"}));
  EXPECT_EQ(audit.undeclared, std::vector<std::string>{"kv.two"});
  ASSERT_EQ(audit.errors.size(), 1u);
  // The line names the manifest once, then the reader's message.
  const std::string &line = audit.errors[0];
  EXPECT_EQ(line.rfind(bad.string() + ": ", 0), 0u) << line;
  EXPECT_EQ(line.find(bad.string(), 1), std::string::npos) << line;
  EXPECT_GT(line.size(), bad.string().size() + 2) << line;

  // Roots are read in order; one that is not a directory is one error.
  const fs::path file = write("plain.txt", "x");
  audit = mod_audit_registered_plugins({(root_ / "a").string(), file.string(), (root_ / "missing").string()});
  EXPECT_EQ(audit.manifests, 1u);
  EXPECT_EQ(audit.errors, (std::vector<std::string>{file.string() + ": not a directory",
                                                     (root_ / "missing").string() + ": not a directory"}));
  EXPECT_EQ(audit.undeclared, std::vector<std::string>{"kv.two"});

  // No root at all: nothing declared, every registered id undeclared.
  audit = mod_audit_registered_plugins({});
  EXPECT_EQ(audit.manifests, 0u);
  EXPECT_TRUE(audit.declared.empty());
  EXPECT_EQ(audit.undeclared, (std::vector<std::string>{"kv.one", "kv.two"}));
}

TEST_F(Audit, SymlinkedFoldersAreNotFollowed) {
  write("real/manifest.toml", manifest("r", {"kv.real"}));
  fs::create_directories(root_ / "walk");
  fs::create_directory_symlink(root_ / "real", root_ / "walk/link");
  // A linked manifest file is read (regular after following the link).
  fs::create_directories(root_ / "walk/file");
  fs::create_symlink(root_ / "real/manifest.toml", root_ / "walk/file/manifest.toml");
  const ModPluginAudit audit = mod_audit_registered_plugins({(root_ / "walk").string()});
  EXPECT_EQ(audit.manifests, 1u);
  EXPECT_EQ(audit.declared, std::vector<std::string>{"kv.real"});
  EXPECT_TRUE(audit.errors.empty());
}

}  // namespace
