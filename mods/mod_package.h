// The records of one mod package as its manifest describes it. Every record is
// a plain value: public fields, member-wise copy and move, no pointers outside
// itself. Records refer to one another only by id; vectors keep the order of
// the manifest's entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace KelvantorV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// "stable", "experimental" or "developer"; any other value gives "stable".
const char *mod_channel_name(ModChannel channel);
// Accepts exactly those three words; false leaves `out` untouched.
bool mod_channel_from_name(const std::string &name, ModChannel &out);

// The one id rule of packages, features, options, resources, plugins,
// preparers and shared sources: 1 to 96 bytes of a-z, 0-9, '-', '.', '_',
// with no '.' first or last.
bool mod_id_valid(const std::string &id);

// Option id -> required value text; holds when every named option of the
// owning feature has that value (an empty map always holds).
using ModConditionMap = std::map<std::string, std::string>;

struct ModAuthorLink {
  std::string name;
  std::string url;
};

struct ModTarget {
  std::string game_id;
  std::string exe_sha256;
  std::string disc_sha256;
};

struct ModRequirement {
  std::string id;
  std::string version;
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = ModChannel::stable;
  bool default_enabled = false;
  bool hidden = false;
  bool legacy = false;
  bool quick = false;
  bool host_only = false;
  bool vsync_off = false;
};

struct ModChoice {
  std::string value;
  std::string label;
};

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  std::string default_value;
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 1;
  std::vector<ModChoice> choices;
  std::string disabled_by;
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModOrderDirection direction = ModOrderDirection::nondecreasing;
  std::vector<std::string> options;
  std::string requires_feature;
  std::string requires_option;
  std::string requires_value;
};

struct ModFeatureRequirement {
  std::string feature;
  std::string package;
  std::string version = "*";
  std::string requires_feature;
  ModConditionMap conditions;
};

struct ModPatchField {
  int64_t offset = 0;
  std::vector<uint8_t> replace;
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
};

struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  int64_t address = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
  int64_t replace_from_offset = 0;
  int64_t replace_from_addend = 0;
  bool omit_when_default = false;
  std::string when_option;
  std::string when_value;
  ModConditionMap conditions;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;
};

struct ModOverlay {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  int64_t offset = 0;
  std::filesystem::path file;
  std::string resource;
  int64_t resource_offset = 0;
  std::string sha256;
  std::string expected_sha256;
  int64_t size = 0;
  ModConditionMap conditions;
  bool has_when_feature = false;
  std::string when_package;
  std::string when_feature;
  bool when_enabled = true;
  int64_t order = 0;
};

struct ModPlugin {
  std::string feature;
  std::string id;
  ModConditionMap conditions;
  int64_t order = 0;
  bool netplay_local_view = false;
  bool netplay_input = false;
  bool netplay_host_output = false;
  bool netplay_host_only = false;
};

struct ModResource {
  std::string feature;
  ModConditionMap conditions;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string texture_game_id;
  std::string format = "file";
  bool required = false;
  int64_t size = 0;
  std::string sha256;
  std::string shared_source;
  bool input_only = false;
  bool hidden = false;
  std::string default_path;
};

struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  ModConditionMap conditions;
};

struct ModPackage {
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string prepare;
  std::string save_compatibility = "shared";
  ModChannel channel = ModChannel::stable;
  ModPackageOrigin origin = ModPackageOrigin::installed;
  std::filesystem::path root;
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModFeatureRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

}  // namespace KelvantorV4
