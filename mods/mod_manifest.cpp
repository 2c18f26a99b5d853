// The "manifest.toml" reader: one TOML file into one ModPackage, every value
// validated, the whole package refused at the first problem with one message.
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/toml_read.h"
#include "core/text.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"
#include "mods/mods_util.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

// A rule of the manifest format was broken; what() is the fixed message.
struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void manifest_fail(const std::string &message) { throw ManifestError(message); }

constexpr int64_t kRawSector = 2352;
constexpr int64_t kUserSector = 2048;
constexpr uint64_t k4G = uint64_t(1) << 32;
constexpr int64_t kMaxVerifiedBytes = 536870912;  // 512 MiB
constexpr int64_t kMaxMode2Bytes = 1051200000;    // 450000 sectors of 2336 bytes

// --- Reading modes ---------------------------------------------------------

std::string req_str(const toml::value &t, const char *k) { return toml::find<std::string>(t, k); }
int64_t req_int(const toml::value &t, const char *k) { return toml::find<int64_t>(t, k); }
bool req_bool(const toml::value &t, const char *k) { return toml::find<bool>(t, k); }

// Present-test: absent gives the default, present is read as required.
std::string present_str(const toml::value &t, const char *k, const std::string &fallback = {}) {
  return t.contains(k) ? req_str(t, k) : fallback;
}

// Optional with a default: absent or of another type gives the default.
std::string opt_str(const toml::value &t, const char *k, const std::string &fallback = {}) {
  if (!t.contains(k)) return fallback;
  const toml::value &v = t.at(k);
  return v.is_string() ? v.as_string() : fallback;
}
int64_t opt_int(const toml::value &t, const char *k, int64_t fallback) {
  if (!t.contains(k)) return fallback;
  const toml::value &v = t.at(k);
  return v.is_integer() ? v.as_integer() : fallback;
}
bool opt_bool(const toml::value &t, const char *k, bool fallback) {
  if (!t.contains(k)) return fallback;
  const toml::value &v = t.at(k);
  return v.is_boolean() ? v.as_boolean() : fallback;
}

const toml::array &entries(const toml::value &root, const char *k) { return toml::find(root, k).as_array(); }

// Every key of a table must be one of `allowed`, else `message` + the key.
void only_keys(const toml::value &table, std::initializer_list<const char *> allowed, const std::string &message) {
  for (const auto &[key, value] : table.as_table()) {
    bool known = false;
    for (const char *a : allowed) known = known || key == a;
    if (!known) manifest_fail(message + key);
  }
}

// --- Value forms -----------------------------------------------------------

bool is_hex_digest(const std::string &s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Underscores and white space are dropped; the rest is pairs of hex digits.
bool parse_hex_bytes(const std::string &text, std::vector<uint8_t> &out) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    if (text_hex_value(c) < 0) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  out.clear();
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(uint8_t(text_hex_value(digits[i]) << 4 | text_hex_value(digits[i + 1])));
  return true;
}

bool encoding_from_word(const std::string &word, ModValueEncoding &out) {
  if (word == "u8") out = ModValueEncoding::u8;
  else if (word == "u16le") out = ModValueEncoding::u16le;
  else if (word == "u32le") out = ModValueEncoding::u32le;
  else if (word == "mips_lui_ori_u32") out = ModValueEncoding::mips_lui_ori_u32;
  else return false;
  return true;
}

int64_t encoding_span(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;
  }
  return 1;
}

int64_t encoding_largest(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    default: return 0xFFFFFFFF;
  }
}

// min + addend and max + addend fit the encoding (no overflow, lo >= 0).
bool option_range_fits(const ModOption &o, int64_t addend, ModValueEncoding e) {
  int64_t lo = 0, hi = 0;
  if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi)) return false;
  return lo >= 0 && hi <= encoding_largest(e);
}

// `span` bytes from `offset` lie inside a guard of `length` bytes.
bool inside_guard(int64_t offset, int64_t span, size_t length) {
  return uint64_t(offset) <= length && uint64_t(length) - uint64_t(offset) >= uint64_t(span);
}

// LUI rt with rs 0 and rt != 0, then ORI rt, rt.
bool linked_lui_ori(const uint8_t *b) {
  const uint32_t lui = le32(b), ori = le32(b + 4);
  const uint32_t reg = (lui >> 16) & 31;
  return (lui >> 26) == 0x0F && ((lui >> 21) & 31) == 0 && reg != 0 && (ori >> 26) == 0x0D &&
         ((ori >> 21) & 31) == reg && ((ori >> 16) & 31) == reg;
}

// A version text that also names one folder under installed/<id>/.
bool version_names_one_folder(const std::string &v) {
  for (unsigned char c : v)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// --- The reader ------------------------------------------------------------

class Reader {
 public:
  Reader(const toml::value &root, ModPackage &pkg) : root_(root), pkg_(pkg) {}

  void run(const fs::path &manifest) {
    read_package_table(manifest);
    read_targets_and_dependencies();
    read_features();
    read_options();
    read_resources();
    read_constraints();
    read_requirements();
    read_patches();
    read_overlays();
    read_plugins();
    read_derived_discs();
    apply_host_only_rule();
  }

 private:
  const ModFeature *feature(const std::string &id) const { return find_feature(pkg_, id); }

  const ModOption *integer_option(const std::string &feature_id, const std::string &id) const {
    const ModOption *o = find_option(pkg_, feature_id, id);
    return o && o->type == ModOptionType::integer ? o : nullptr;
  }

  // The owning feature of an option, resource or patch entry.
  std::string owner(const toml::value &entry) const {
    return legacy_ ? std::string("legacy") : req_str(entry, "feature");
  }

  // "when_option"/"when_value" and "when", checked against `feature_id`.
  ModConditionMap conditions(const toml::value &entry, const std::string &feature_id, const std::string &context) {
    ModConditionMap map;
    const std::string option = present_str(entry, "when_option");
    const std::string value = present_str(entry, "when_value");
    if (option.empty() != value.empty()) manifest_fail(context + " condition requires both when_option and when_value");
    if (!option.empty()) map[option] = value;
    if (entry.contains("when")) {
      const auto when = toml::find<std::map<std::string, std::string>>(entry, "when");
      for (const auto &[k, v] : when) {
        const auto it = map.find(k);
        if (it != map.end() && it->second != v) manifest_fail(context + " has conflicting conditions for " + k);
        map[k] = v;
      }
    }
    for (const auto &[k, v] : map) {
      const ModOption *o = find_option(pkg_, feature_id, k);
      if (!o) manifest_fail(context + " references unknown option");
      if (!valid_option_value(*o, v)) manifest_fail(context + " condition has invalid option value");
    }
    return map;
  }

  void read_package_table(const fs::path &manifest) {
    format_ = req_int(root_, "format_version");
    pkg_.format_version = int32_t(format_);
    pkg_.id = req_str(root_, "id");
    pkg_.version = req_str(root_, "version");
    pkg_.name = req_str(root_, "name");

    pkg_.author = present_str(root_, "author");
    if (root_.contains("author_link")) {
      std::set<std::string> names;
      for (const toml::value &e : entries(root_, "author_link")) {
        ModAuthorLink link{req_str(e, "name"), req_str(e, "url")};
        if (link.name.empty() || !names.insert(link.name).second) manifest_fail("empty or duplicate author link name");
        if (link.url.rfind("https://", 0) != 0 && link.url.rfind("http://", 0) != 0)
          manifest_fail("author link URL must use http or https");
        pkg_.author_links.push_back(std::move(link));
      }
    }
    pkg_.description = present_str(root_, "description");
    pkg_.license = present_str(root_, "license");
    pkg_.source_name = present_str(root_, "source_name");
    pkg_.source_url = present_str(root_, "source_url");
    if (!pkg_.source_url.empty() && pkg_.source_url.rfind("http://", 0) != 0 &&
        pkg_.source_url.rfind("https://", 0) != 0)
      manifest_fail("source URL must use http or https");
    if (pkg_.source_name.empty() && !pkg_.source_url.empty()) pkg_.source_name = "Project page";

    pkg_.resolver = present_str(root_, "resolver", "declarative");
    pkg_.save_compatibility = present_str(root_, "save_compatibility", "shared");
    if (root_.contains("channel") && !mod_channel_from_name(req_str(root_, "channel"), pkg_.channel))
      manifest_fail("channel must be stable, experimental or developer");

    pkg_.root = manifest.parent_path();

    if (format_ < 1 || format_ > 11) manifest_fail("unsupported format_version");
    if (!mod_id_valid(pkg_.id)) manifest_fail("invalid package id");
    // The version also becomes a folder name of the store, so it may hold
    // no separator and no control byte.
    if (!parse_semver(pkg_.version).valid || !version_names_one_folder(pkg_.version))
      manifest_fail("invalid semantic version");
    if (pkg_.name.empty()) manifest_fail("package name is empty");
    if (pkg_.resolver != "declarative" && pkg_.resolver.rfind("builtin:", 0) != 0)
      manifest_fail("resolver must be declarative or builtin:<id>");
    if (pkg_.save_compatibility != "shared" && pkg_.save_compatibility != "isolated")
      manifest_fail("save_compatibility must be shared or isolated");

    pkg_.prepare = opt_str(root_, "prepare");
    if (!pkg_.prepare.empty() && (format_ < 9 || !mod_id_valid(pkg_.prepare)))
      manifest_fail("media preparation requires format_version 9 and a valid provider id");
  }

  void read_targets_and_dependencies() {
    if (root_.contains("target")) {
      for (const toml::value &e : entries(root_, "target")) {
        ModTarget t{req_str(e, "game_id"), present_str(e, "exe_sha256"), present_str(e, "disc_sha256")};
        if (t.game_id.empty()) manifest_fail("target game_id is empty");
        pkg_.targets.push_back(std::move(t));
      }
    }
    if (pkg_.targets.empty()) manifest_fail("package has no [[target]] entries");

    if (root_.contains("dependency")) {
      for (const toml::value &e : entries(root_, "dependency")) {
        ModRequirement d{req_str(e, "id"), "*"};
        if (!mod_id_valid(d.id)) manifest_fail("invalid dependency id");
        d.version = present_str(e, "version", "*");
        pkg_.dependencies.push_back(std::move(d));
      }
    }
    if (root_.contains("conflicts")) {
      pkg_.conflicts = toml::find<std::vector<std::string>>(root_, "conflicts");
      for (const std::string &id : pkg_.conflicts)
        if (!mod_id_valid(id)) manifest_fail("invalid conflict id");
    }
  }

  void read_features() {
    if (!root_.contains("feature")) {
      legacy_ = true;
      ModFeature f;
      f.id = "legacy";
      f.name = pkg_.name;
      f.author = pkg_.author;
      f.description = pkg_.description;
      f.channel = pkg_.channel;
      f.legacy = true;
      pkg_.features.push_back(std::move(f));
      return;
    }
    std::set<std::string> seen;
    for (const toml::value &e : entries(root_, "feature")) {
      ModFeature f;
      f.id = req_str(e, "id");
      f.name = req_str(e, "name");
      f.author = present_str(e, "author");
      f.description = present_str(e, "description");
      f.group = present_str(e, "group", "General");
      f.default_enabled = opt_bool(e, "default_enabled", false);
      f.hidden = opt_bool(e, "hidden", false);
      f.quick = opt_bool(e, "quick", false);
      if (e.contains("vsync")) {
        if (format_ < 11) manifest_fail("feature vsync requires format_version 11");
        if (req_str(e, "vsync") != "off") manifest_fail("feature vsync must be \"off\"");
        f.vsync_off = true;
      }
      f.channel = pkg_.channel;
      if (e.contains("channel")) {
        if (format_ < 6) manifest_fail("per-feature channel requires format_version 6");
        if (!mod_channel_from_name(req_str(e, "channel"), f.channel))
          manifest_fail("channel must be stable, experimental or developer");
      }
      if (!mod_id_valid(f.id) || !seen.insert(f.id).second) manifest_fail("invalid or duplicate feature id");
      if (f.name.empty()) manifest_fail("feature name is empty");
      pkg_.features.push_back(std::move(f));
    }
    if (pkg_.features.empty()) manifest_fail("package has no [[feature]] entries");
  }

  void read_options() {
    if (root_.contains("option")) {
      std::set<std::pair<std::string, std::string>> seen;
      for (const toml::value &e : entries(root_, "option")) {
        ModOption o;
        o.feature = owner(e);
        o.id = req_str(e, "id");
        o.label = req_str(e, "label");
        o.description = present_str(e, "description");
        o.group = present_str(e, "group", "General");
        o.disabled_by = present_str(e, "disabled_by");
        const std::string type = req_str(e, "type");
        if (!feature(o.feature)) manifest_fail("option references unknown feature");
        if (!mod_id_valid(o.id) || !seen.insert({o.feature, o.id}).second)
          manifest_fail("invalid or duplicate option id");
        if (type == "boolean") {
          o.type = ModOptionType::boolean;
          o.default_value = opt_str(e, "default", "false");
          if (o.default_value != "true" && o.default_value != "false")
            manifest_fail("boolean default must be true or false");
        } else if (type == "integer") {
          o.type = ModOptionType::integer;
          o.min = req_int(e, "min");
          o.max = req_int(e, "max");
          const int64_t def = req_int(e, "default");
          o.step = opt_int(e, "step", 1);
          if (o.min > o.max || o.step <= 0 || def < o.min || def > o.max ||
              (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) != 0)
            manifest_fail("invalid integer bounds/default");
          o.default_value = std::to_string(def);
        } else if (type == "choice") {
          o.type = ModOptionType::choice;
          o.default_value = req_str(e, "default");
          bool declared = false;
          for (const toml::value &c : entries(e, "choice")) {
            o.choices.push_back({req_str(c, "value"), req_str(c, "label")});
            declared = declared || o.choices.back().value == o.default_value;
          }
          if (!declared) manifest_fail("choice default is not declared");
        } else {
          manifest_fail("unknown option type");
        }
        pkg_.options.push_back(std::move(o));
      }
    }
    for (const ModOption &o : pkg_.options) {
      if (o.disabled_by.empty()) continue;
      if (o.disabled_by == o.id) manifest_fail("option disabled_by references itself");
      const ModOption *by = find_option(pkg_, o.feature, o.disabled_by);
      if (!by || by->type != ModOptionType::boolean)
        manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
  }

  void read_resources() {
    if (!root_.contains("resource")) return;
    if (format_ < 5) manifest_fail("resources require format_version 5");
    std::set<std::pair<std::string, std::string>> seen;
    for (const toml::value &e : entries(root_, "resource")) {
      ModResource r;
      r.feature = owner(e);
      r.id = req_str(e, "id");
      r.label = req_str(e, "label");
      r.description = opt_str(e, "description");
      r.file_patterns = opt_str(e, "file_patterns");
      r.file_description = opt_str(e, "file_description");
      r.texture_game_id = opt_str(e, "texture_game_id");
      r.format = opt_str(e, "format", "file");
      r.required = opt_bool(e, "required", false);
      r.conditions = conditions(e, r.feature, "resource");
      if (!r.conditions.empty() && format_ < 10) manifest_fail("conditional resources require format_version 10");

      const bool verified = e.contains("size") || e.contains("sha256") || r.format == "n64-rom" ||
                            r.format == "psx-disc" || r.format == "psx-mode2";
      if (verified) {
        if (format_ < 8) manifest_fail("verified media requires format_version 8");
        r.size = req_int(e, "size");
        r.sha256 = req_str(e, "sha256");
        const int64_t limit = r.format == "psx-mode2" ? kMaxMode2Bytes : kMaxVerifiedBytes;
        const bool format_ok =
            r.format == "file" || r.format == "n64-rom" || r.format == "psx-disc" || r.format == "psx-mode2";
        if (r.size < 1 || r.size > limit || !is_hex_digest(r.sha256) || !format_ok)
          manifest_fail("invalid verified media identity or format");
      }

      r.shared_source = opt_str(e, "shared_source");
      r.input_only = opt_bool(e, "input_only", false);
      r.hidden = opt_bool(e, "hidden", false);
      r.default_path = opt_str(e, "default");
      if (!r.default_path.empty() &&
          (!mod_store::safe_archive_name(r.default_path) || r.input_only || !r.shared_source.empty() ||
           (r.format != "file" && r.format != "folder" && r.format != "directory")))
        manifest_fail("resource default must be a safe package-relative file or folder");
      if ((r.input_only || r.hidden || !r.shared_source.empty()) && format_ < 9)
        manifest_fail("source bindings require format_version 9");
      if (!r.shared_source.empty() && (!r.input_only || !mod_id_valid(r.shared_source)))
        manifest_fail("shared_source requires an input resource and valid id");
      if (r.input_only && pkg_.prepare.empty()) manifest_fail("source inputs require a trusted preparer");

      if (!feature(r.feature)) manifest_fail("resource references unknown feature");
      if (!mod_id_valid(r.id) || !seen.insert({r.feature, r.id}).second)
        manifest_fail("invalid or duplicate resource id");
      if (r.label.empty()) manifest_fail("resource label is empty");
      if (r.format != "file" && r.format != "folder" && r.format != "directory" && r.format != "n64-rom" &&
          r.format != "psx-disc" && r.format != "psx-mode2")
        manifest_fail("unsupported resource format");
      pkg_.resources.push_back(std::move(r));
    }
  }

  void read_constraints() {
    if (!root_.contains("constraint")) return;
    if (format_ < 3) manifest_fail("constraints require format_version 3");
    for (const toml::value &e : entries(root_, "constraint")) {
      ModConstraint k;
      k.feature = req_str(e, "feature");
      const std::string kind = req_str(e, "kind");
      if (!feature(k.feature)) manifest_fail("constraint references unknown feature");
      if (kind == "ordered_integer") {
        k.kind = ModConstraintKind::ordered_integer;
        const std::string direction = req_str(e, "direction");
        k.options = toml::find<std::vector<std::string>>(e, "options");
        if (direction == "nondecreasing") k.direction = ModOrderDirection::nondecreasing;
        else if (direction == "nonincreasing") k.direction = ModOrderDirection::nonincreasing;
        else manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
        if (k.options.size() < 2) manifest_fail("ordered_integer requires at least two options");
        std::set<std::string> listed;
        for (const std::string &id : k.options) {
          if (!integer_option(k.feature, id))
            manifest_fail("ordered_integer must reference same-feature integer options");
          if (!listed.insert(id).second) manifest_fail("ordered_integer contains a duplicate option");
        }
        std::string why;
        const bool holds = constraint_satisfied(
            pkg_, k,
            [&](const std::string &id) {
              const ModOption *o = find_option(pkg_, k.feature, id);
              return o ? o->default_value : std::string();
            },
            &why);
        if (!holds) manifest_fail("constraint defaults are invalid: " + why);
      } else if (kind == "requires_feature") {
        k.kind = ModConstraintKind::requires_feature;
        if (format_ < 4) manifest_fail("requires_feature constraints require format_version 4");
        k.requires_feature = req_str(e, "requires_feature");
        if (!feature(k.requires_feature)) manifest_fail("requires_feature references unknown feature");
        k.requires_option = opt_str(e, "requires_option");
        k.requires_value = opt_str(e, "requires_value");
        if (k.requires_option.empty() != k.requires_value.empty())
          manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
        if (!k.requires_option.empty()) {
          const ModOption *o = find_option(pkg_, k.requires_feature, k.requires_option);
          if (!o) manifest_fail("requires_feature references unknown option");
          if (!valid_option_value(*o, k.requires_value))
            manifest_fail("requires_feature references invalid option value");
        }
      } else {
        manifest_fail("unknown constraint kind");
      }
      pkg_.constraints.push_back(std::move(k));
    }
  }

  void read_requirements() {
    if (!root_.contains("requirement")) return;
    if (legacy_) manifest_fail("requirements require explicit [[feature]] ownership");
    if (format_ < 7) manifest_fail("requirements require format_version 7");
    for (const toml::value &e : entries(root_, "requirement")) {
      only_keys(e, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                "requirement has unknown field: ");
      ModFeatureRequirement q;
      q.feature = req_str(e, "feature");
      if (!feature(q.feature)) manifest_fail("requirement references unknown feature");
      q.package = req_str(e, "package");
      q.requires_feature = req_str(e, "requires_feature");
      q.version = opt_str(e, "version", "*");
      if (!mod_id_valid(q.package) || !mod_id_valid(q.requires_feature))
        manifest_fail("requirement references an invalid id");
      if (q.package == pkg_.id)
        manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
      if (q.version.empty()) manifest_fail("requirement version is empty");
      q.conditions = conditions(e, q.feature, "requirement");
      pkg_.requirements.push_back(std::move(q));
    }
  }

  void read_replace_from(const toml::value &e, ModPatch &p) {
    if (format_ < 2) manifest_fail("replace_from requires format_version 2");
    const toml::value &rf = toml::find(e, "replace_from");
    only_keys(rf, {"option", "offset", "addend", "encoding", "omit_when_default"}, "replace_from has unknown field: ");
    p.replace_from_option = req_str(rf, "option");
    const std::string encoding = req_str(rf, "encoding");
    p.replace_from_offset = opt_int(rf, "offset", 0);
    if (p.replace_from_offset < 0) manifest_fail("replace_from offset must not be negative");
    p.replace_from_addend = opt_int(rf, "addend", 0);
    p.omit_when_default = opt_bool(rf, "omit_when_default", false);
    if (!encoding_from_word(encoding, p.replace_from_encoding)) manifest_fail("replace_from encoding is unsupported");
    const bool mips = p.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    if ((mips || p.omit_when_default) && format_ < 3)
      manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption *o = integer_option(p.feature, p.replace_from_option);
    if (!o) manifest_fail("replace_from must reference a same-feature integer option");
    if (!inside_guard(p.replace_from_offset, encoding_span(p.replace_from_encoding), p.expected.size()))
      manifest_fail("replace_from value exceeds expected byte range");
    if (!option_range_fits(*o, p.replace_from_addend, p.replace_from_encoding))
      manifest_fail("replace_from option range/addend does not fit encoding");
    if (mips) {
      if (p.target != ModPatchTarget::main_exe || p.expected.size() != 8 || p.replace_from_offset != 0 ||
          p.replace_from_addend != 0 || p.address % 4 != 0)
        manifest_fail(
            "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
            "without an addend");
      if (!linked_lui_ori(p.expected.data()))
        manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
  }

  void read_fields(const toml::value &e, ModPatch &p) {
    if (format_ < 4) manifest_fail("sparse patch fields require format_version 4");
    const toml::array &list = toml::find(e, "fields").as_array();
    if (list.empty()) manifest_fail("sparse patch fields must not be empty");
    std::vector<std::pair<int64_t, int64_t>> covered;
    auto cover = [&](int64_t start, int64_t length) {
      for (const auto &[s, l] : covered)
        if (start < s + l && s < start + length) manifest_fail("sparse patch fields overlap");
    };
    for (const toml::value &t : list) {
      only_keys(t, {"offset", "option", "addend", "replace", "encoding"}, "sparse patch field has unknown field: ");
      ModPatchField f;
      f.offset = opt_int(t, "offset", 0);
      if (f.offset < 0) manifest_fail("sparse patch field offset must not be negative");
      const bool literal = t.contains("replace");
      const bool dynamic = t.contains("option") || t.contains("encoding") || t.contains("addend");
      if (literal == dynamic)
        manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
      int64_t span = 0;
      if (dynamic) {
        if (!t.contains("option") || !t.contains("encoding"))
          manifest_fail("sparse dynamic field requires option and encoding");
        f.option = req_str(t, "option");
        const std::string encoding = req_str(t, "encoding");
        f.addend = opt_int(t, "addend", 0);
        if (!encoding_from_word(encoding, f.encoding)) manifest_fail("sparse dynamic field encoding is unsupported");
        const ModOption *o = integer_option(p.feature, f.option);
        if (!o) manifest_fail("sparse dynamic field must reference a same-feature integer option");
        if (!option_range_fits(*o, f.addend, f.encoding))
          manifest_fail("sparse dynamic field option range/addend does not fit encoding");
        if (f.encoding == ModValueEncoding::mips_lui_ori_u32 &&
            (f.addend != 0 || p.target != ModPatchTarget::main_exe ||
             (uint64_t(p.address) + uint64_t(f.offset)) % 4 != 0 || !inside_guard(f.offset, 8, p.expected.size()) ||
             !linked_lui_ori(p.expected.data() + f.offset)))
          manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
        span = encoding_span(f.encoding);
      } else {
        if (!parse_hex_bytes(req_str(t, "replace"), f.replace) || f.replace.empty())
          manifest_fail("sparse patch literal field must be non-empty hex");
        span = int64_t(f.replace.size());
      }
      if (!inside_guard(f.offset, span, p.expected.size())) manifest_fail("sparse patch field exceeds expected guard");
      if (f.encoding == ModValueEncoding::mips_lui_ori_u32 && dynamic) {
        cover(f.offset, 2);
        cover(f.offset + 4, 2);
        covered.push_back({f.offset, 2});
        covered.push_back({f.offset + 4, 2});
      } else {
        cover(f.offset, span);
        covered.push_back({f.offset, span});
      }
      p.fields.push_back(std::move(f));
    }
  }

  void read_when_integer(const toml::value &e, ModPatch &p) {
    if (format_ < 4) manifest_fail("when_integer requires format_version 4");
    const toml::value &w = toml::find(e, "when_integer");
    only_keys(w, {"op", "value", "option"}, "when_integer has unknown field: ");
    p.when_integer_option = req_str(w, "option");
    const std::string op = req_str(w, "op");
    if (op == "eq") p.when_integer_op = ModIntegerPredicateOp::eq;
    else if (op == "ne") p.when_integer_op = ModIntegerPredicateOp::ne;
    else if (op == "lt") p.when_integer_op = ModIntegerPredicateOp::lt;
    else if (op == "le") p.when_integer_op = ModIntegerPredicateOp::le;
    else if (op == "gt") p.when_integer_op = ModIntegerPredicateOp::gt;
    else if (op == "ge") p.when_integer_op = ModIntegerPredicateOp::ge;
    else manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    p.when_integer_value = req_int(w, "value");
    const ModOption *o = integer_option(p.feature, p.when_integer_option);
    if (!o) manifest_fail("when_integer must reference a same-feature integer option");
    if (p.when_integer_value < o->min || p.when_integer_value > o->max)
      manifest_fail("when_integer value is outside option bounds");
    if ((p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne) &&
        (o->step <= 0 || (uint64_t(p.when_integer_value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
      manifest_fail("when_integer equality value is not selectable");
    p.has_when_integer = true;
  }

  void read_patches() {
    if (!root_.contains("patch")) return;
    int64_t position = 0;
    for (const toml::value &e : entries(root_, "patch")) {
      ModPatch p;
      p.feature = owner(e);
      if (!feature(p.feature)) manifest_fail("patch references unknown feature");
      const std::string target = req_str(e, "target");
      if (target == "main_exe") p.target = ModPatchTarget::main_exe;
      else if (target == "disc_raw" || target == "disc") p.target = ModPatchTarget::disc_raw;
      else if (target == "disc_user") p.target = ModPatchTarget::disc_user;
      else manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
      if (p.target == ModPatchTarget::main_exe) {
        p.address = req_int(e, "address");
        if (p.address < 0) manifest_fail("patch address is negative");
      } else {
        p.address = req_int(e, "offset");
        if (p.address < 0) manifest_fail("patch offset is negative");
      }
      if (!parse_hex_bytes(req_str(e, "expected"), p.expected) || p.expected.empty())
        manifest_fail("patch expected must be non-empty hex");
      const int ways = int(e.contains("replace")) + int(e.contains("replace_from")) + int(e.contains("fields"));
      if (ways != 1) manifest_fail("patch requires exactly one of replace, replace_from, or fields");
      if (e.contains("replace")) {
        if (!parse_hex_bytes(req_str(e, "replace"), p.replace) || p.replace.empty() ||
            p.replace.size() != p.expected.size())
          manifest_fail("patch expected/replace must be equal-length non-empty hex");
      } else if (e.contains("replace_from")) {
        read_replace_from(e, p);
      } else {
        read_fields(e, p);
      }
      const uint64_t length = p.expected.size();
      const uint64_t at = uint64_t(p.address);
      if (p.target == ModPatchTarget::main_exe) {
        if (at >= k4G || k4G - at < length) manifest_fail("main_exe patch exceeds 32-bit guest address space");
      } else {
        const uint64_t sector = p.target == ModPatchTarget::disc_raw ? kRawSector : kUserSector;
        if (at % sector + length > sector) manifest_fail("disc patch may not cross a sector boundary");
        if (at / sector >= k4G) manifest_fail("disc patch LBA exceeds runtime index range");
      }
      p.order = opt_int(e, "order", position);
      p.conditions = conditions(e, p.feature, "patch");
      if (!p.conditions.empty()) {
        p.when_option = p.conditions.begin()->first;
        p.when_value = p.conditions.begin()->second;
      }
      if (e.contains("when_integer")) read_when_integer(e, p);
      pkg_.patches.push_back(std::move(p));
      ++position;
    }
  }

  void read_overlays() {
    if (root_.contains("overlay")) {
      if (legacy_) manifest_fail("disc overlays require explicit [[feature]] ownership");
      int64_t position = 0;
      for (const toml::value &e : entries(root_, "overlay")) read_overlay(e, position++);
    }
    if (!pkg_.overlays.empty()) {
      for (const ModTarget &t : pkg_.targets)
        if (!is_hex_digest(t.disc_sha256))
          manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }
  }

  void read_overlay(const toml::value &e, int64_t position) {
    ModOverlay v;
    v.feature = req_str(e, "feature");
    if (!feature(v.feature)) manifest_fail("overlay references unknown feature");
    const std::string target = req_str(e, "target");
    if (target == "disc_raw") v.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user") v.target = ModPatchTarget::disc_user;
    else manifest_fail("overlay target must be disc_raw or disc_user");
    v.offset = req_int(e, "offset");
    if (v.offset < 0) manifest_fail("overlay offset is negative");
    const bool from_file = e.contains("file");
    if (from_file == e.contains("resource")) manifest_fail("overlay requires exactly one file or resource");
    if (!from_file) {
      if (format_ < 10) manifest_fail("resource overlays require format_version 10");
      v.resource = req_str(e, "resource");
      const ModResource *r = find_resource(pkg_, v.feature, v.resource);
      if (!r || r->input_only || r->format != "file" || r->size == 0 || !is_hex_digest(r->sha256))
        manifest_fail("overlay requires a verified same-feature file resource");
      v.resource_offset = opt_int(e, "resource_offset", 0);
      v.size = req_int(e, "size");
      if (v.resource_offset < 0 || v.size <= 0 || v.resource_offset > r->size || v.size > r->size - v.resource_offset)
        manifest_fail("overlay resource slice is out of bounds");
    } else {
      const std::string file = req_str(e, "file");
      if (!mod_store::safe_archive_name(file)) manifest_fail("overlay file path is unsafe");
      v.file = pkg_.root / file;
    }
    v.sha256 = req_str(e, "sha256");
    v.expected_sha256 = present_str(e, "expected_sha256");
    if (!is_hex_digest(v.sha256) || (!v.expected_sha256.empty() && !is_hex_digest(v.expected_sha256)))
      manifest_fail("overlay hashes must be lowercase SHA-256");
    if (from_file) {
      // The whole file, read with the store reader's limits and messages,
      // digested as it is read.
      uint64_t length = 0;
      std::string digest, why;
      if (!mod_store::file_fingerprint(v.file, length, digest, &why)) manifest_fail(why);
      if (length == 0) manifest_fail("overlay payload is empty");
      if (digest != v.sha256) manifest_fail("overlay payload checksum failed");
      v.size = int64_t(length);
    } else if (v.expected_sha256.empty()) {
      manifest_fail("resource overlay requires expected_sha256");
    }
    if (std::numeric_limits<uint64_t>::max() - uint64_t(v.offset) < uint64_t(v.size))
      manifest_fail("overlay range overflows");
    v.order = opt_int(e, "order", position);
    v.conditions = conditions(e, v.feature, "overlay");
    if (e.contains("when_feature")) {
      if (format_ < 4) manifest_fail("overlay when_feature requires format_version 4");
      const toml::value &w = toml::find(e, "when_feature");
      only_keys(w, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
      v.when_package = req_str(w, "package");
      v.when_feature = req_str(w, "feature");
      v.when_enabled = req_bool(w, "enabled");
      if (!mod_id_valid(v.when_package) || !mod_id_valid(v.when_feature))
        manifest_fail("overlay when_feature references an invalid id");
      v.has_when_feature = true;
    }
    pkg_.overlays.push_back(std::move(v));
  }

  void read_plugins() {
    if (!root_.contains("plugin")) return;
    if (legacy_) manifest_fail("plugins require explicit [[feature]] ownership");
    if (format_ < 5) manifest_fail("plugins require format_version 5");
    int64_t position = 0;
    for (const toml::value &e : entries(root_, "plugin")) {
      ModPlugin p;
      p.feature = req_str(e, "feature");
      if (!feature(p.feature)) manifest_fail("plugin references unknown feature");
      p.id = req_str(e, "id");
      if (!mod_id_valid(p.id)) manifest_fail("invalid plugin id");
      p.order = opt_int(e, "order", position);
      const std::string netplay = opt_str(e, "netplay");
      if (netplay == "host_only" && format_ < 11)
        manifest_fail("plugin netplay = \"host_only\" requires format_version 11");
      if (netplay == "local_view") p.netplay_local_view = true;
      else if (netplay == "input") p.netplay_input = true;
      else if (netplay == "host_output") p.netplay_host_output = true;
      else if (netplay == "host_only") p.netplay_host_only = true;
      else if (!netplay.empty())
        manifest_fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
      p.conditions = conditions(e, p.feature, "plugin");
      pkg_.plugins.push_back(std::move(p));
      ++position;
    }
  }

  void read_derived_discs() {
    if (!root_.contains("derived_disc")) return;
    if (!legacy_)
      manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value &e : entries(root_, "derived_disc")) {
      ModDerivedDisc d;
      d.kind = opt_str(e, "kind", "vcdiff");
      const std::string patch = req_str(e, "patch");
      d.patch_sha256 = req_str(e, "patch_sha256");
      d.output_size = req_int(e, "output_size");
      d.output_sha256 = req_str(e, "output_sha256");
      if (d.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
      if (!mod_store::safe_archive_name(patch)) manifest_fail("derived_disc patch path is unsafe");
      if (!is_hex_digest(d.patch_sha256) || !is_hex_digest(d.output_sha256))
        manifest_fail("derived_disc hashes must be lowercase SHA-256");
      if (d.output_size <= 0) manifest_fail("derived_disc output_size must be positive");
      d.conditions = conditions(e, "legacy", "derived_disc");
      if (!d.conditions.empty()) {
        d.when_option = d.conditions.begin()->first;
        d.when_value = d.conditions.begin()->second;
      }
      d.patch = pkg_.root / patch;
      std::error_code ec;
      if (!fs::is_regular_file(d.patch, ec)) manifest_fail("derived_disc patch asset is missing: " + patch);
      pkg_.derived_discs.push_back(std::move(d));
    }
  }

  void apply_host_only_rule() {
    for (ModFeature &f : pkg_.features) {
      bool any = false, all = true;
      for (const ModPlugin &p : pkg_.plugins) {
        if (p.feature != f.id) continue;
        any = any || p.netplay_host_only;
        all = all && p.netplay_host_only;
      }
      if (!any) continue;
      auto owns = [&](const auto &list) {
        for (const auto &item : list)
          if (item.feature == f.id) return true;
        return false;
      };
      if (!all || owns(pkg_.patches) || owns(pkg_.overlays) || owns(pkg_.resources) || owns(pkg_.requirements))
        manifest_fail("feature " + f.id +
                      ": a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins");
      f.host_only = true;
    }
  }

  const toml::value &root_;
  ModPackage &pkg_;
  int64_t format_ = 0;
  bool legacy_ = false;
};

}  // namespace

bool ModPackageManager::read_manifest(const fs::path &manifest, ModPackage &package, std::string *error) {
  try {
    const toml::value root = config_read::parse_file(manifest);
    package = ModPackage();
    Reader(root, package).run(manifest);
    return true;
  } catch (const std::exception &e) {
    if (error) *error = manifest.string() + ": " + mod_store::one_line(e.what());
    return false;
  }
}

}  // namespace KelvantorV4
