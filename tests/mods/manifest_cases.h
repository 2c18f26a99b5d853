// Manifests shared by the manifest reader's tests and its fuzz seeds: two
// base manifests (a legacy one and a feature-style one using every key up to
// format 11), the package files they name, and the table of one-key mutations
// with the message each must give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvantor::modtest {

// Package files next to every manifest of these cases.
struct PackageFile {
  const char *name;
  std::string bytes;
};

inline std::string overlay_payload() {
  std::string s(3000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char((i * 7 + 3) & 0xFF);
  return s;
}

inline std::vector<PackageFile> package_files() {
  return {{"data/overlay.bin", overlay_payload()},
          {"data/empty.bin", std::string()},
          {"patches/disc.vcdiff", std::string("\xD6\xC3\xC4\x00 delta", 10)}};
}

inline std::string hex64(char c) { return std::string(64, c); }

// The legacy base: no [[feature]], so everything belongs to "legacy".
inline std::string legacy_manifest() {
  return R"(format_version = 5
id = "kv.legacy-fix"
version = "2.0.1"
name = "Legacy Fix"
author = "Old Author"
description = "Old style."
source_url = "https://example.org/old"
conflicts = ["kv.other"]

[[target]]
game_id = "*"

[[dependency]]
id = "kv.base"

[[option]]
feature = "ignored"
id = "speed"
label = "Speed"
type = "integer"
min = 1
max = 4
default = 2

[[option]]
id = "fast"
label = "Fast"
type = "boolean"
default = true

[[option]]
id = "lo"
label = "Low"
type = "integer"
min = 0
max = 10
default = 1

[[option]]
id = "hi"
label = "High"
type = "integer"
min = 0
max = 10
default = 5

[[constraint]]
feature = "legacy"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["lo", "hi"]

[[resource]]
id = "bgm"
label = "Music"
format = "folder"
default = "music"

[[patch]]
target = "main_exe"
address = 0x80011000
expected = "01"
replace = "02"
when_option = "fast"
when_value = "true"

[[patch]]
target = "disc_raw"
offset = 0
expected = "0000"
replace_from = { option = "speed", encoding = "u16le" }

[[derived_disc]]
patch = "patches/disc.vcdiff"
patch_sha256 = ")" + hex64('1') + R"("
output_size = 123456
output_sha256 = ")" + hex64('2') + R"("
when_option = "fast"
when_value = "false"
)";
}

// The feature-style base at format 11; `payload_sha` is the SHA-256 text of
// data/overlay.bin.
inline std::string feature_manifest(const std::string &payload_sha) {
  return R"(format_version = 11
id = "kv.widescreen-pack"
version = "1.2.0-rc.1"
name = "Widescreen Pack"
author = "Kel Team"
description = "Wider views."
license = "MIT"
source_name = "Repo"
source_url = "https://example.org/repo"
resolver = "builtin:kv.wide"
save_compatibility = "isolated"
channel = "experimental"
prepare = "kv.media-prep"
conflicts = ["kv.old-wide", "kv.other"]

[[author_link]]
name = "Home"
url = "https://example.org"

[[author_link]]
name = "Mirror"
url = "http://mirror.example.org"

[[target]]
game_id = "SLUS-00001"
exe_sha256 = ")" + hex64('a') + R"("
disc_sha256 = ")" + hex64('b') + R"("

[[target]]
game_id = "SLES-00002"
disc_sha256 = ")" + hex64('c') + R"("

[[dependency]]
id = "kv.base"
version = ">=1.0.0"

[[dependency]]
id = "kv.fonts"

[[feature]]
id = "wide"
name = "Wide view"
author = "A. Author"
description = "Renders more of the scene."
group = "Video"
default_enabled = true
hidden = false
quick = true
vsync = "off"
channel = "stable"

[[feature]]
id = "hud"
name = "HUD"

[[feature]]
id = "net.view"
name = "Net view"
channel = "developer"
hidden = true

[[option]]
feature = "wide"
id = "ratio"
label = "Ratio"
description = "Aspect ratio"
group = "Shape"
type = "choice"
default = "16:9"

[[option.choice]]
value = "16:9"
label = "16 by 9"

[[option.choice]]
value = "21:9"
label = "21 by 9"

[[option]]
feature = "wide"
id = "stretch-hud"
label = "Stretch HUD"
type = "boolean"
default = "true"

[[option]]
feature = "wide"
id = "width"
label = "Width"
type = "integer"
min = 320
max = 640
step = 32
default = 416
disabled_by = "stretch-hud"

[[option]]
feature = "wide"
id = "margin"
label = "Margin"
type = "integer"
min = 0
max = 16
default = 4

[[option]]
feature = "wide"
id = "zoom"
label = "Zoom"
type = "integer"
min = 0
max = 100000
default = 4096

[[option]]
feature = "hud"
id = "visible"
label = "Visible"
type = "boolean"

[[resource]]
feature = "wide"
id = "donor"
label = "Donor disc"
description = "The other disc"
file_patterns = "*.bin"
file_description = "Disc images"
texture_game_id = "SLUS-00001"
format = "file"
required = true
when_option = "ratio"
when_value = "16:9"
size = 4096
sha256 = ")" + hex64('d') + R"("

[[resource]]
feature = "wide"
id = "art"
label = "Art folder"
format = "directory"
default = "art/wide"
when = { stretch-hud = "true" }

[[resource]]
feature = "hud"
id = "input"
label = "Input"
input_only = true
shared_source = "kv.src"
hidden = true

[[constraint]]
feature = "wide"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["margin", "width"]

[[constraint]]
feature = "wide"
kind = "requires_feature"
requires_feature = "hud"
requires_option = "visible"
requires_value = "false"

[[requirement]]
feature = "wide"
package = "kv.base"
version = "^1.0.0"
requires_feature = "core"
when_option = "ratio"
when_value = "21:9"
when = { width = "448" }

[[requirement]]
feature = "hud"
package = "kv.fonts"
requires_feature = "glyphs"

[[patch]]
feature = "wide"
target = "main_exe"
address = 0x80010000
expected = "00 11_22 33"
replace = "AAbbCCdd"
order = 7
when = { ratio = "16:9" }
when_integer = { option = "width", op = "ge", value = 352 }

[[patch]]
feature = "wide"
target = "disc_user"
offset = 4096
expected = "0000 0000"
replace_from = { option = "width", encoding = "u16le", offset = 2, addend = 0, omit_when_default = true }

[[patch]]
feature = "wide"
target = "main_exe"
address = 0x80020000
expected = "0000013c 00002134"
replace_from = { option = "zoom", encoding = "mips_lui_ori_u32" }

[[patch]]
feature = "wide"
target = "main_exe"
address = 0x80030000
expected = "0000013c00002134 01020304"
fields = [
  { offset = 0, option = "zoom", encoding = "mips_lui_ori_u32" },
  { offset = 2, replace = "ABCD" },
  { offset = 8, option = "margin", encoding = "u8", addend = 1 },
  { offset = 9, replace = "EE" },
]

[[patch]]
feature = "hud"
target = "disc"
offset = 2349
expected = "010203"
replace = "040506"
when_option = "visible"
when_value = "true"

[[overlay]]
feature = "wide"
target = "disc_user"
offset = 100000
file = "data/overlay.bin"
sha256 = ")" + payload_sha + R"("
expected_sha256 = ")" + hex64('e') + R"("
order = 3
when_option = "ratio"
when_value = "16:9"
when_feature = { package = "kv.base", feature = "core", enabled = false }

[[overlay]]
feature = "wide"
target = "disc_raw"
offset = 0
resource = "donor"
resource_offset = 1024
size = 3072
sha256 = ")" + hex64('f') + R"("
expected_sha256 = ")" + hex64('0') + R"("

[[plugin]]
feature = "wide"
id = "kv.wide-hook"
order = 5
netplay = "local_view"
when = { stretch-hud = "true" }

[[plugin]]
feature = "net.view"
id = "kv.host-cam"
netplay = "host_only"

[[plugin]]
feature = "hud"
id = "kv.hud"
)";
}

// A small feature-style manifest at any format version, with `top` added to
// the package table, `feature` to the one feature "main" and `tail` at the
// end; the base holds integer options "level" and "level2" (0 to 255) and
// the boolean "on".
inline std::string gate_manifest(long long format, const std::string &top, const std::string &feature,
                                 const std::string &tail) {
  return "format_version = " + std::to_string(format) +
         "\nid = \"kv.gate\"\nversion = \"1.0.0\"\nname = \"Gate\"\n" + top +
         "\n[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + hex64('b') +
         "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" + feature +
         "\n[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\n"
         "max = 255\ndefault = 0\n"
         "\n[[option]]\nfeature = \"main\"\nid = \"level2\"\nlabel = \"Level 2\"\ntype = \"integer\"\nmin = 0\n"
         "max = 255\ndefault = 0\n"
         "\n[[option]]\nfeature = \"main\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n\n" +
         tail;
}

// One row: a whole manifest and the message it must give ("" = accepted;
// "{root}" stands for the package folder).
// `library` marks texts of the TOML reader, compared by the path prefix only.
struct ManifestCase {
  std::string name;
  std::string text;
  std::string message;
  bool library = false;
};

// Replaces the one occurrence of `from` (the row is marked broken when it
// does not occur exactly once, so a stale anchor cannot pass silently).
inline std::string edit(const std::string &base, const std::string &from, const std::string &to) {
  const size_t at = base.find(from);
  if (at == std::string::npos || base.find(from, at + 1) != std::string::npos) return "# anchor not unique: " + from;
  return base.substr(0, at) + to + base.substr(at + from.size());
}

// Replaces every occurrence of `from`.
inline std::string sub(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

inline std::vector<ManifestCase> manifest_cases(const std::string &payload_sha) {
  const std::string L = legacy_manifest();
  const std::string F = feature_manifest(payload_sha);
  std::vector<ManifestCase> rows;
  auto row = [&](std::string name, std::string text, std::string message, bool library = false) {
    rows.push_back({std::move(name), std::move(text), std::move(message), library});
  };
  auto gate = [&](const std::string &name, int version, const std::string &top, const std::string &feature,
                  const std::string &tail, const std::string &message) {
    row(name + " one version early", gate_manifest(version - 1, top, feature, tail), message);
    row(name + " at its version", gate_manifest(version, top, feature, tail), "");
  };
  const std::string lui_ori = "0000013c00002134";
  const std::string overlay_file = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\n"
                                   "file = \"data/overlay.bin\"\nsha256 = \"" + payload_sha + "\"\n";
  const std::string verified = "[[resource]]\nfeature = \"main\"\nid = \"donor\"\nlabel = \"Donor\"\nsize = 4096\n"
                               "sha256 = \"" + hex64('d') + "\"\n";

  // --- Format gates: the key one version too early, and at its version ---
  gate("replace_from", 2, "", "", "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
       "replace_from = { option = \"level\", encoding = \"u8\" }\n", "replace_from requires format_version 2");
  gate("constraint", 3, "", "", "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
       "direction = \"nondecreasing\"\noptions = [\"level\", \"level2\"]\n", "constraints require format_version 3");
  gate("MIPS encoding", 3, "", "", "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
       "expected = \"" + lui_ori + "\"\nreplace_from = { option = \"level\", encoding = \"mips_lui_ori_u32\" }\n",
       "typed MIPS encodings and omit_when_default require format_version 3");
  gate("omit_when_default", 3, "", "", "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
       "expected = \"00\"\nreplace_from = { option = \"level\", encoding = \"u8\", omit_when_default = true }\n",
       "typed MIPS encodings and omit_when_default require format_version 3");
  gate("requires_feature constraint", 4, "", "", "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\n"
       "requires_feature = \"main\"\n", "requires_feature constraints require format_version 4");
  gate("sparse fields", 4, "", "", "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
       "expected = \"0000\"\nfields = [{ offset = 1, replace = \"01\" }]\n", "sparse patch fields require format_version 4");
  gate("when_integer", 4, "", "", "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
       "expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"level\", op = \"lt\", value = 3 }\n",
       "when_integer requires format_version 4");
  gate("overlay when_feature", 4, "", "", overlay_file +
       "when_feature = { package = \"kv.base\", feature = \"core\", enabled = true }\n",
       "overlay when_feature requires format_version 4");
  gate("resource", 5, "", "", "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\n",
       "resources require format_version 5");
  gate("plugin", 5, "", "", "[[plugin]]\nfeature = \"main\"\nid = \"kv.hook\"\n", "plugins require format_version 5");
  gate("feature channel", 6, "", "channel = \"stable\"\n", "", "per-feature channel requires format_version 6");
  gate("requirement", 7, "", "", "[[requirement]]\nfeature = \"main\"\npackage = \"kv.base\"\n"
       "requires_feature = \"core\"\n", "requirements require format_version 7");
  gate("verified media", 8, "", "", verified, "verified media requires format_version 8");
  gate("prepare", 9, "prepare = \"kv.prep\"\n", "", "",
       "media preparation requires format_version 9 and a valid provider id");
  gate("hidden resource", 9, "", "", "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\nhidden = true\n",
       "source bindings require format_version 9");
  gate("conditional resource", 10, "", "", "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\n"
       "when_option = \"on\"\nwhen_value = \"true\"\n", "conditional resources require format_version 10");
  gate("resource overlay", 10, "", "", verified + "\n[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\n"
       "offset = 0\nresource = \"donor\"\nsize = 16\nsha256 = \"" + hex64('f') + "\"\nexpected_sha256 = \"" +
       hex64('0') + "\"\n", "resource overlays require format_version 10");
  gate("feature vsync", 11, "", "vsync = \"off\"\n", "", "feature vsync requires format_version 11");
  gate("plugin host_only", 11, "", "", "[[plugin]]\nfeature = \"main\"\nid = \"kv.hook\"\nnetplay = \"host_only\"\n",
       "plugin netplay = \"host_only\" requires format_version 11");

  // --- The package table ---
  const std::string fv = "format_version = 11\n";
  row("format 12", edit(F, fv, "format_version = 12\n"), "unsupported format_version");
  row("format 0", edit(F, fv, "format_version = 0\n"), "unsupported format_version");
  row("format -1", edit(F, fv, "format_version = -1\n"), "unsupported format_version");
  row("format 4294967297", edit(F, fv, "format_version = 4294967297\n"), "unsupported format_version");
  row("format as a string", edit(F, fv, "format_version = \"11\"\n"), "", true);
  row("bad channel before format 0",
      edit(edit(F, fv, "format_version = 0\n"), "channel = \"experimental\"", "channel = \"beta\""),
      "channel must be stable, experimental or developer");
  const std::string pid = "id = \"kv.widescreen-pack\"";
  row("id of 96 bytes", edit(F, pid, "id = \"" + std::string(96, 'k') + "\""), "");
  row("id of 97 bytes", edit(F, pid, "id = \"" + std::string(97, 'k') + "\""), "invalid package id");
  row("id with a leading dot", edit(F, pid, "id = \".kv\""), "invalid package id");
  row("id with a trailing dot", edit(F, pid, "id = \"kv.\""), "invalid package id");
  row("id with a capital", edit(F, pid, "id = \"Kv\""), "invalid package id");
  row("id with a space", edit(F, pid, "id = \"k v\""), "invalid package id");
  row("missing id", edit(F, pid + "\n", ""), "", true);
  const std::string ver = "version = \"1.2.0-rc.1\"";
  row("version of two parts", edit(F, ver, "version = \"1.2\""), "invalid semantic version");
  row("version with build metadata", edit(F, ver, "version = \"1.2.3+build\""), "invalid semantic version");
  row("version climbing out of the store", edit(F, ver, "version = \"1.0.0-x/../../../home\""),
      "invalid semantic version");
  row("version with a backslash", edit(F, ver, "version = \"1.0.0-a\\\\b\""), "invalid semantic version");
  row("version with a tab", edit(F, ver, "version = \"1.0.0-a\\tb\""), "invalid semantic version");
  row("version with DEL", edit(F, ver, "version = \"1.0.0-a\\u007Fb\""), "invalid semantic version");
  row("version with pre-release and plus", edit(F, ver, "version = \"1.2.3-rc.1+build\""), "");
  row("empty name", edit(F, "name = \"Widescreen Pack\"", "name = \"\""), "package name is empty");
  const std::string res = "resolver = \"builtin:kv.wide\"";
  row("resolver builtin: alone", edit(F, res, "resolver = \"builtin:\""), "");
  row("resolver capitalised", edit(F, res, "resolver = \"Builtin:x\""), "resolver must be declarative or builtin:<id>");
  row("resolver with a blank", edit(F, res, "resolver = \"declarative \""),
      "resolver must be declarative or builtin:<id>");
  row("save compatibility", edit(F, "save_compatibility = \"isolated\"", "save_compatibility = \"private\""),
      "save_compatibility must be shared or isolated");
  const std::string url = "source_url = \"https://example.org/repo\"";
  row("source URL scheme only", edit(F, url, "source_url = \"https://\""), "");
  row("source URL in capitals", edit(F, url, "source_url = \"HTTPS://example.org\""),
      "source URL must use http or https");
  row("duplicate author link", edit(F, "name = \"Mirror\"", "name = \"Home\""), "empty or duplicate author link name");
  row("empty author link", edit(F, "name = \"Mirror\"", "name = \"\""), "empty or duplicate author link name");
  row("author link URL", edit(F, "url = \"http://mirror.example.org\"", "url = \"ftp://x\""),
      "author link URL must use http or https");
  row("empty prepare at format 1", gate_manifest(1, "prepare = \"\"\n", "", ""), "");
  row("prepare not an id", edit(F, "prepare = \"kv.media-prep\"", "prepare = \"Kv\""),
      "media preparation requires format_version 9 and a valid provider id");
  row("empty target list", edit(L, "[[target]]\ngame_id = \"*\"\n", "target = []\n"), "package has no [[target]] entries");
  row("no target", edit(L, "[[target]]\ngame_id = \"*\"\n", ""), "package has no [[target]] entries");
  row("empty game id", edit(L, "game_id = \"*\"", "game_id = \"\""), "target game_id is empty");
  row("bad dependency id", edit(L, "id = \"kv.base\"", "id = \"KV\""), "invalid dependency id");
  row("bad conflict id", edit(F, "\"kv.other\"]", "\"Kv\"]"), "invalid conflict id");
  row("conflict not a string", edit(F, "\"kv.other\"]", "3]"), "", true);

  // --- Features, options, constraints, requirements ---
  row("empty feature list", sub(sub(gate_manifest(11, "feature = []\n", "", ""),
      "[[feature]]\nid = \"main\"\nname = \"Main\"\n", ""), "[[option]]", "[[opt]]"),
      "package has no [[feature]] entries");
  row("duplicate feature", edit(F, "id = \"hud\"\nname = \"HUD\"", "id = \"wide\"\nname = \"HUD\""),
      "invalid or duplicate feature id");
  row("empty feature name", edit(F, "name = \"HUD\"", "name = \"\""), "feature name is empty");
  row("vsync on", edit(F, "vsync = \"off\"", "vsync = \"on\""), "feature vsync must be \"off\"");
  row("feature channel word", edit(F, "channel = \"stable\"", "channel = \"Stable\""),
      "channel must be stable, experimental or developer");
  row("option of an unknown feature", edit(F, "feature = \"hud\"\nid = \"visible\"", "feature = \"hux\"\nid = \"visible\""),
      "option references unknown feature");
  row("duplicate option", edit(F, "id = \"margin\"", "id = \"width\""), "invalid or duplicate option id");
  row("same option id in two features", sub(sub(edit(F, "id = \"visible\"\nlabel", "id = \"width\"\nlabel"),
      "requires_option = \"visible\"", "requires_option = \"width\""),
      "when_option = \"visible\"", "when_option = \"width\""), "");
  row("unknown option type", edit(F, "type = \"choice\"", "type = \"list\""), "unknown option type");
  row("boolean default not a string", edit(F, "default = \"true\"", "default = true"), "");
  row("boolean default word", edit(F, "default = \"true\"", "default = \"yes\""),
      "boolean default must be true or false");
  row("integer default off the grid", edit(F, "default = 416", "default = 420"), "invalid integer bounds/default");
  row("integer step 0", edit(F, "step = 32", "step = 0"), "invalid integer bounds/default");
  row("integer min above max", edit(F, "min = 320\nmax = 640", "min = 700\nmax = 640"), "invalid integer bounds/default");
  row("integer default a string", edit(F, "default = 416", "default = \"416\""), "", true);
  row("choice default undeclared", edit(F, "default = \"16:9\"", "default = \"4:3\""), "choice default is not declared");
  row("disabled by itself", edit(F, "disabled_by = \"stretch-hud\"", "disabled_by = \"width\""),
      "option disabled_by references itself");
  row("disabled by an integer", edit(F, "disabled_by = \"stretch-hud\"", "disabled_by = \"zoom\""),
      "option disabled_by must name a boolean option in the same feature");
  row("disabled by another feature's boolean", edit(F, "disabled_by = \"stretch-hud\"", "disabled_by = \"visible\""),
      "option disabled_by must name a boolean option in the same feature");
  row("constraint of an unknown feature", edit(F, "feature = \"wide\"\nkind = \"ordered_integer\"",
      "feature = \"nope\"\nkind = \"ordered_integer\""), "constraint references unknown feature");
  row("constraint direction", edit(F, "direction = \"nondecreasing\"\noptions = [\"margin\"",
      "direction = \"up\"\noptions = [\"margin\""), "ordered_integer direction must be nondecreasing or nonincreasing");
  row("constraint over one option", edit(F, "options = [\"margin\", \"width\"]", "options = [\"margin\"]"),
      "ordered_integer requires at least two options");
  row("constraint over a choice", edit(F, "options = [\"margin\", \"width\"]", "options = [\"margin\", \"ratio\"]"),
      "ordered_integer must reference same-feature integer options");
  row("constraint repeats an option", edit(F, "options = [\"margin\", \"width\"]",
      "options = [\"margin\", \"width\", \"margin\"]"), "ordered_integer contains a duplicate option");
  row("constraint defaults out of order", edit(F, "direction = \"nondecreasing\"\noptions = [\"margin\", \"width\"]",
      "direction = \"nonincreasing\"\noptions = [\"margin\", \"width\"]"),
      "constraint defaults are invalid: Margin must be greater than or equal to Width");
  row("legacy constraint defaults", edit(L, "default = 5", "default = 0"),
      "constraint defaults are invalid: Low must be less than or equal to High");
  row("unknown constraint kind", edit(F, "kind = \"requires_feature\"", "kind = \"needs\""), "unknown constraint kind");
  row("requires unknown feature", edit(F, "requires_feature = \"hud\"", "requires_feature = \"hux\""),
      "requires_feature references unknown feature");
  row("requires option without value", edit(F, "requires_value = \"false\"\n", ""),
      "requires_feature option constraint requires both requires_option and requires_value");
  row("requires unknown option", edit(F, "requires_option = \"visible\"", "requires_option = \"shown\""),
      "requires_feature references unknown option");
  row("requires invalid value", edit(F, "requires_value = \"false\"", "requires_value = \"no\""),
      "requires_feature references invalid option value");
  row("requirement in a legacy package", L + "\n[[requirement]]\nfeature = \"legacy\"\npackage = \"kv.base\"\n"
      "requires_feature = \"core\"\n", "requirements require explicit [[feature]] ownership");
  row("requirement with a misspelt key", edit(F, "requires_feature = \"glyphs\"", "requires_feature = \"glyphs\"\nversoin = \"1\""),
      "requirement has unknown field: versoin");
  row("requirement of an unknown feature", edit(F, "feature = \"hud\"\npackage = \"kv.fonts\"",
      "feature = \"hux\"\npackage = \"kv.fonts\""), "requirement references unknown feature");
  row("requirement with a bad id", edit(F, "requires_feature = \"glyphs\"", "requires_feature = \"Glyphs\""),
      "requirement references an invalid id");
  row("requirement of its own package", edit(F, "package = \"kv.fonts\"", "package = \"kv.widescreen-pack\""),
      "requirement names its own package; use a requires_feature [[constraint]] instead");
  row("requirement with an empty version", edit(F, "requires_feature = \"glyphs\"",
      "requires_feature = \"glyphs\"\nversion = \"\""), "requirement version is empty");
  row("requirement condition needs both", edit(F, "when_option = \"ratio\"\nwhen_value = \"21:9\"",
      "when_option = \"ratio\""), "requirement condition requires both when_option and when_value");
  row("conflicting conditions", edit(F, "when = { width = \"448\" }", "when = { ratio = \"16:9\" }"),
      "requirement has conflicting conditions for ratio");
  row("same condition twice", edit(F, "when = { width = \"448\" }", "when = { ratio = \"21:9\" }"), "");
  row("condition of an unknown option", edit(F, "when = { width = \"448\" }", "when = { height = \"448\" }"),
      "requirement references unknown option");
  row("condition value off the grid", edit(F, "when = { width = \"448\" }", "when = { width = \"449\" }"),
      "requirement condition has invalid option value");
  row("condition value not canonical", edit(F, "when = { width = \"448\" }", "when = { width = \"0448\" }"),
      "requirement condition has invalid option value");
  row("condition value not a string", edit(F, "when = { width = \"448\" }", "when = { width = 448 }"), "", true);
  row("patch condition of an unknown option", edit(F, "when = { ratio = \"16:9\" }", "when = { shape = \"x\" }"),
      "patch references unknown option");

  // --- Resources ---
  const std::string donor_sha = "sha256 = \"" + hex64('d') + "\"";
  row("psx-disc without size at format 8", gate_manifest(8, "", "", "[[resource]]\nfeature = \"main\"\nid = \"d\"\n"
      "label = \"D\"\nformat = \"psx-disc\"\nsha256 = \"" + hex64('d') + "\"\n"), "", true);
  row("psx-disc at format 7", gate_manifest(7, "", "", "[[resource]]\nfeature = \"main\"\nid = \"d\"\nlabel = \"D\"\n"
      "format = \"psx-disc\"\n"), "verified media requires format_version 8");
  const std::string mode2 = "[[resource]]\nfeature = \"main\"\nid = \"d\"\nlabel = \"D\"\nformat = \"psx-mode2\"\n"
                            "sha256 = \"" + hex64('d') + "\"\nsize = ";
  row("psx-mode2 of 1051200000 bytes", gate_manifest(11, "", "", mode2 + "1051200000\n"), "");
  row("psx-mode2 one byte more", gate_manifest(11, "", "", mode2 + "1051200001\n"),
      "invalid verified media identity or format");
  row("verified file above 512 MiB", edit(F, "size = 4096", "size = 536870913"),
      "invalid verified media identity or format");
  row("verified size 0", edit(F, "size = 4096", "size = 0"), "invalid verified media identity or format");
  row("verified digest in capitals", edit(F, donor_sha, "sha256 = \"" + std::string(63, 'd') + "D\""),
      "invalid verified media identity or format");
  row("verified folder", edit(F, "format = \"file\"\nrequired", "format = \"folder\"\nrequired"),
      "invalid verified media identity or format");
  row("default climbing out", edit(F, "default = \"art/wide\"", "default = \"../art\""),
      "resource default must be a safe package-relative file or folder");
  row("absolute default", edit(F, "default = \"art/wide\"", "default = \"/art\""),
      "resource default must be a safe package-relative file or folder");
  row("default on a disc resource", edit(F, "format = \"file\"\nrequired = true", "format = \"psx-disc\"\n"
      "default = \"x.bin\"\nrequired = true"), "resource default must be a safe package-relative file or folder");
  row("shared source without input", edit(F, "input_only = true\n", ""),
      "shared_source requires an input resource and valid id");
  row("input without a preparer", edit(edit(F, "prepare = \"kv.media-prep\"\n", ""), "shared_source = \"kv.src\"\n", ""),
      "source inputs require a trusted preparer");
  row("resource of an unknown feature", edit(F, "feature = \"hud\"\nid = \"input\"", "feature = \"hux\"\nid = \"input\""),
      "resource references unknown feature");
  row("duplicate resource", edit(F, "id = \"art\"", "id = \"donor\""), "invalid or duplicate resource id");
  row("same resource id in two features", edit(F, "id = \"input\"", "id = \"donor\""), "");
  row("empty resource label", edit(F, "label = \"Art folder\"", "label = \"\""), "resource label is empty");
  row("unknown resource format", edit(F, "format = \"directory\"\ndefault = \"art/wide\"", "format = \"zip\""), "unsupported resource format");
  row("resource condition of an unknown option", edit(F, "when = { stretch-hud = \"true\" }\n\n[[resource]]",
      "when = { stretched = \"true\" }\n\n[[resource]]"), "resource references unknown option");

  // --- Patches ---
  const std::string p1 = "address = 0x80010000\nexpected = \"00 11_22 33\"\nreplace = \"AAbbCCdd\"";
  row("patch target in capitals", edit(F, "target = \"disc\"\n", "target = \"DISC\"\n"),
      "patch target must be main_exe, disc_raw, or disc_user");
  row("patch of an unknown feature", edit(F, "feature = \"hud\"\ntarget = \"disc\"", "feature = \"hux\"\ntarget = \"disc\""),
      "patch references unknown feature");
  row("negative address", edit(F, "address = 0x80010000", "address = -4"), "patch address is negative");
  row("negative offset", edit(F, "offset = 2349", "offset = -1"), "patch offset is negative");
  row("odd guard digits", edit(F, "expected = \"00 11_22 33\"", "expected = \"00 11_22 3\""),
      "patch expected must be non-empty hex");
  row("empty guard", edit(F, "expected = \"00 11_22 33\"", "expected = \"_ \""), "patch expected must be non-empty hex");
  row("replace of another length", edit(F, "replace = \"AAbbCCdd\"", "replace = \"AAbbCC\""),
      "patch expected/replace must be equal-length non-empty hex");
  row("replace and empty fields", edit(F, "replace = \"AAbbCCdd\"", "replace = \"AAbbCCdd\"\nfields = []"),
      "patch requires exactly one of replace, replace_from, or fields");
  row("no replacement", edit(F, "replace = \"AAbbCCdd\"\n", ""),
      "patch requires exactly one of replace, replace_from, or fields");
  row("sector crossing at 2349", edit(F, "offset = 2349", "offset = 2349"), "");
  row("sector crossing at 2350", edit(F, "offset = 2349", "offset = 2350"), "disc patch may not cross a sector boundary");
  row("user sector crossing", edit(F, "offset = 4096\nexpected = \"0000 0000\"", "offset = 2046\nexpected = \"0000 0000\""),
      "disc patch may not cross a sector boundary");
  row("main_exe at the top with 2 bytes", edit(F, p1, "address = 0xFFFFFFFE\nexpected = \"0011\"\nreplace = \"2233\""), "");
  row("main_exe past the top", edit(F, p1, "address = 0xFFFFFFFE\nexpected = \"001122\"\nreplace = \"223344\""),
      "main_exe patch exceeds 32-bit guest address space");
  row("disc LBA past 32 bits", edit(F, "offset = 2349", "offset = 10101763080192"),
      "disc patch LBA exceeds runtime index range");
  row("replace_from unknown key", edit(F, "addend = 0, omit_when_default", "adend = 0, omit_when_default"),
      "replace_from has unknown field: adend");
  row("replace_from negative offset", edit(F, "encoding = \"u16le\", offset = 2", "encoding = \"u16le\", offset = -2"),
      "replace_from offset must not be negative");
  row("replace_from encoding", edit(F, "encoding = \"u16le\", offset = 2", "encoding = \"u16be\", offset = 2"),
      "replace_from encoding is unsupported");
  row("replace_from of a choice", edit(F, "option = \"width\", encoding = \"u16le\"", "option = \"ratio\", encoding = \"u16le\""),
      "replace_from must reference a same-feature integer option");
  row("replace_from at offset 3 of 4", edit(F, "encoding = \"u16le\", offset = 2", "encoding = \"u16le\", offset = 3"),
      "replace_from value exceeds expected byte range");
  row("replace_from u8 too small", edit(F, "encoding = \"u16le\", offset = 2, addend = 0",
      "encoding = \"u8\", offset = 2, addend = 0"), "replace_from option range/addend does not fit encoding");
  row("replace_from negative low", edit(F, "encoding = \"u16le\", offset = 2, addend = 0",
      "encoding = \"u16le\", offset = 2, addend = -321"), "replace_from option range/addend does not fit encoding");
  row("replace_from addend overflow", edit(F, "encoding = \"u16le\", offset = 2, addend = 0",
      "encoding = \"u16le\", offset = 2, addend = 9223372036854775807"),
      "replace_from option range/addend does not fit encoding");
  row("MIPS pair off alignment", edit(F, "address = 0x80020000", "address = 0x80020002"),
      "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend");
  row("MIPS pair on the disc", edit(F, "target = \"main_exe\"\naddress = 0x80020000", "target = \"disc_raw\"\noffset = 0"),
      "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend");
  row("MIPS pair unlinked", edit(F, "expected = \"0000013c 00002134\"", "expected = \"0000013c 00002234\""),
      "typed MIPS encoding guard is not a linked LUI/ORI register pair");
  row("empty fields", edit(F, "fields = [\n  { offset = 0, option = \"zoom\", encoding = \"mips_lui_ori_u32\" },\n"
      "  { offset = 2, replace = \"ABCD\" },\n  { offset = 8, option = \"margin\", encoding = \"u8\", addend = 1 },\n"
      "  { offset = 9, replace = \"EE\" },\n]", "fields = []"), "sparse patch fields must not be empty");
  row("field unknown key", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = 9, replace = \"EE\", size = 1 }"),
      "sparse patch field has unknown field: size");
  row("field offset not an integer", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = \"x\", replace = \"EE\" }"),
      "sparse patch fields overlap");
  row("field negative offset", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = -9, replace = \"EE\" }"),
      "sparse patch field offset must not be negative");
  row("field literal and option", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = 9, replace = \"EE\", addend = 1 }"),
      "sparse patch field requires exactly one of literal replace or option encoding");
  row("field neither", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = 9 }"),
      "sparse patch field requires exactly one of literal replace or option encoding");
  row("dynamic field without encoding", edit(F, "option = \"margin\", encoding = \"u8\", addend = 1",
      "option = \"margin\", addend = 1"), "sparse dynamic field requires option and encoding");
  row("dynamic field encoding", edit(F, "option = \"margin\", encoding = \"u8\", addend = 1",
      "option = \"margin\", encoding = \"s8\", addend = 1"), "sparse dynamic field encoding is unsupported");
  row("dynamic field of another feature", edit(F, "option = \"margin\", encoding = \"u8\", addend = 1",
      "option = \"visible\", encoding = \"u8\", addend = 1"), "sparse dynamic field must reference a same-feature integer option");
  row("dynamic field range", edit(F, "option = \"margin\", encoding = \"u8\", addend = 1",
      "option = \"margin\", encoding = \"u8\", addend = 250"), "sparse dynamic field option range/addend does not fit encoding");
  row("dynamic MIPS field unaligned", edit(F, "address = 0x80030000", "address = 0x80030002"),
      "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
  row("literal field not hex", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = 9, replace = \"EG\" }"),
      "sparse patch literal field must be non-empty hex");
  row("field past the guard", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = 11, replace = \"EEEE\" }"),
      "sparse patch field exceeds expected guard");
  row("fields overlap", edit(F, "{ offset = 9, replace = \"EE\" }", "{ offset = 8, replace = \"EE\" }"),
      "sparse patch fields overlap");
  row("literal between the immediates", edit(F, "{ offset = 2, replace = \"ABCD\" }", "{ offset = 2, replace = \"ABCD\" }"), "");
  row("literal over an immediate", edit(F, "{ offset = 2, replace = \"ABCD\" }", "{ offset = 3, replace = \"ABCD\" }"),
      "sparse patch fields overlap");
  row("when_integer unknown key", edit(F, "op = \"ge\", value = 352", "op = \"ge\", value = 352, x = 1"),
      "when_integer has unknown field: x");
  row("when_integer op", edit(F, "op = \"ge\", value = 352", "op = \"gte\", value = 352"),
      "when_integer op must be eq, ne, lt, le, gt, or ge");
  row("when_integer of a choice", edit(F, "option = \"width\", op = \"ge\"", "option = \"ratio\", op = \"ge\""),
      "when_integer must reference a same-feature integer option");
  row("when_integer out of bounds", edit(F, "op = \"ge\", value = 352", "op = \"ge\", value = 641"),
      "when_integer value is outside option bounds");
  row("when_integer eq off the grid", edit(F, "op = \"ge\", value = 352", "op = \"eq\", value = 353"),
      "when_integer equality value is not selectable");
  row("when_integer lt off the grid", edit(F, "op = \"ge\", value = 352", "op = \"lt\", value = 353"), "");

  // --- Overlays, plugins, derived discs, the host-only rule ---
  const std::string ov = "file = \"data/overlay.bin\"";
  row("overlay in a legacy package", L + "\n" + overlay_file.substr(0, overlay_file.size()),
      "disc overlays require explicit [[feature]] ownership");
  row("overlay of an unknown feature", edit(F, "feature = \"wide\"\ntarget = \"disc_user\"\noffset = 100000",
      "feature = \"wid\"\ntarget = \"disc_user\"\noffset = 100000"), "overlay references unknown feature");
  row("overlay target alias", edit(F, "target = \"disc_user\"\noffset = 100000", "target = \"disc\"\noffset = 100000"),
      "overlay target must be disc_raw or disc_user");
  row("overlay negative offset", edit(F, "offset = 100000", "offset = -1"), "overlay offset is negative");
  row("overlay with file and resource", edit(F, ov, ov + "\nresource = \"donor\""), "overlay requires exactly one file or resource");
  row("overlay with neither", edit(F, ov + "\n", ""), "overlay requires exactly one file or resource");
  row("overlay of an unverified resource", edit(F, "resource = \"donor\"", "resource = \"art\""),
      "overlay requires a verified same-feature file resource");
  row("overlay slice of size 0", edit(F, "size = 3072", "size = 0"), "overlay resource slice is out of bounds");
  row("overlay slice past the end", edit(F, "size = 3072", "size = 3073"), "overlay resource slice is out of bounds");
  row("overlay unsafe file", edit(F, ov, "file = \"../overlay.bin\""), "overlay file path is unsafe");
  row("overlay digest in capitals", edit(F, "sha256 = \"" + payload_sha + "\"", "sha256 = \"" + hex64('A') + "\""),
      "overlay hashes must be lowercase SHA-256");
  row("overlay payload missing", edit(F, ov, "file = \"data/absent.bin\""), "cannot open {root}/data/absent.bin");
  row("overlay payload empty", edit(F, ov, "file = \"data/empty.bin\""), "overlay payload is empty");
  row("overlay payload checksum", edit(F, "sha256 = \"" + payload_sha + "\"", "sha256 = \"" + hex64('9') + "\""),
      "overlay payload checksum failed");
  row("resource overlay without expected", edit(F, "expected_sha256 = \"" + hex64('0') + "\"\n", ""),
      "resource overlay requires expected_sha256");
  row("overlay when_feature unknown key", edit(F, "enabled = false }", "enabled = false, version = \"1\" }"),
      "overlay when_feature has unknown field: version");
  row("overlay when_feature bad id", edit(F, "package = \"kv.base\", feature = \"core\"",
      "package = \"KV\", feature = \"core\""), "overlay when_feature references an invalid id");
  row("overlay without disc digest", edit(F, "game_id = \"SLES-00002\"\ndisc_sha256 = \"" + hex64('c') + "\"",
      "game_id = \"SLES-00002\""), "feature disc overlays require an exact disc_sha256 on every [[target]]");
  row("plugin in a legacy package", L + "\n[[plugin]]\nfeature = \"legacy\"\nid = \"kv.x\"\n",
      "plugins require explicit [[feature]] ownership");
  row("plugin of an unknown feature", edit(F, "feature = \"hud\"\nid = \"kv.hud\"", "feature = \"hux\"\nid = \"kv.hud\""),
      "plugin references unknown feature");
  row("plugin id", edit(F, "id = \"kv.hud\"", "id = \"KV\""), "invalid plugin id");
  row("plugin netplay word", edit(F, "netplay = \"local_view\"", "netplay = \"local\""),
      "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
  row("host_only beside input", edit(F, "id = \"kv.host-cam\"\nnetplay = \"host_only\"",
      "id = \"kv.host-cam\"\nnetplay = \"host_only\"\n\n[[plugin]]\nfeature = \"net.view\"\nid = \"kv.in\"\nnetplay = \"input\""),
      "feature net.view: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins");
  row("host_only feature with a resource", edit(F, "feature = \"hud\"\nid = \"input\"", "feature = \"net.view\"\nid = \"input\""),
      "feature net.view: a netplay = \"host_only\" plugin's feature may contribute nothing but host_only plugins");
  row("derived disc in a feature package", F + "\n[[derived_disc]]\npatch = \"patches/disc.vcdiff\"\npatch_sha256 = \"" +
      hex64('1') + "\"\noutput_size = 1\noutput_sha256 = \"" + hex64('2') + "\"\n",
      "derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  row("derived disc kind", edit(L, "patch = \"patches", "kind = \"bsdiff\"\npatch = \"patches"), "derived_disc kind must be vcdiff");
  row("derived disc unsafe patch", edit(L, "patch = \"patches/disc.vcdiff\"", "patch = \"/etc/passwd\""),
      "derived_disc patch path is unsafe");
  row("derived disc digest", edit(L, "patch_sha256 = \"" + hex64('1'), "patch_sha256 = \"" + hex64('G')),
      "derived_disc hashes must be lowercase SHA-256");
  row("derived disc size", edit(L, "output_size = 123456", "output_size = 0"), "derived_disc output_size must be positive");
  row("derived disc condition", edit(L, "when_value = \"false\"", "when_value = \"maybe\""),
      "derived_disc condition has invalid option value");
  row("derived disc patch missing", edit(L, "patch = \"patches/disc.vcdiff\"", "patch = \"patches/none.vcdiff\""),
      "derived_disc patch asset is missing: patches/none.vcdiff");
  return rows;
}

}  // namespace kelvantor::modtest
