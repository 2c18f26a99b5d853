// A test-side equality over every field of a ModPackage and its nested
// records: each record is written out field by field, one line each, so two
// packages are equal exactly when their dumps are, and a difference shows as
// the line that differs.
#pragma once

#include <sstream>
#include <string>

#include "mods/mod_package.h"

namespace kelvantor::modtest {

inline std::string bytes_text(const std::vector<uint8_t> &b) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) s += {kHex[v >> 4], kHex[v & 15]};
  return s;
}

inline std::string map_text(const KelvantorV4::ModConditionMap &m) {
  std::string s = "{";
  for (const auto &[k, v] : m) s += k + "=" + v + ";";
  return s + "}";
}

inline std::string dump(const KelvantorV4::ModPackage &p) {
  std::ostringstream o;
  auto i = [](auto e) { return int(e); };
  o << "format_version=" << p.format_version << "\nid=" << p.id << "\nversion=" << p.version << "\nname=" << p.name
    << "\nauthor=" << p.author << "\n";
  for (const auto &l : p.author_links) o << "author_link name=" << l.name << " url=" << l.url << "\n";
  o << "description=" << p.description << "\nlicense=" << p.license << "\nsource_name=" << p.source_name
    << "\nsource_url=" << p.source_url << "\nresolver=" << p.resolver << "\nprepare=" << p.prepare
    << "\nsave_compatibility=" << p.save_compatibility << "\nchannel=" << i(p.channel) << "\norigin=" << i(p.origin)
    << "\nroot=" << p.root.string() << "\n";
  for (const auto &t : p.targets)
    o << "target game_id=" << t.game_id << " exe=" << t.exe_sha256 << " disc=" << t.disc_sha256 << "\n";
  for (const auto &d : p.dependencies) o << "dependency id=" << d.id << " version=" << d.version << "\n";
  for (const auto &c : p.conflicts) o << "conflict " << c << "\n";
  for (const auto &f : p.features)
    o << "feature id=" << f.id << " name=" << f.name << " author=" << f.author << " description=" << f.description
      << " group=" << f.group << " channel=" << i(f.channel) << " default_enabled=" << f.default_enabled
      << " hidden=" << f.hidden << " legacy=" << f.legacy << " quick=" << f.quick << " host_only=" << f.host_only
      << " vsync_off=" << f.vsync_off << "\n";
  for (const auto &x : p.options) {
    o << "option feature=" << x.feature << " id=" << x.id << " label=" << x.label << " description=" << x.description
      << " group=" << x.group << " type=" << i(x.type) << " default=" << x.default_value << " min=" << x.min
      << " max=" << x.max << " step=" << x.step << " disabled_by=" << x.disabled_by << " choices=";
    for (const auto &c : x.choices) o << c.value << "/" << c.label << ";";
    o << "\n";
  }
  for (const auto &k : p.constraints) {
    o << "constraint feature=" << k.feature << " kind=" << i(k.kind) << " direction=" << i(k.direction)
      << " options=";
    for (const auto &id : k.options) o << id << ";";
    o << " requires=" << k.requires_feature << "/" << k.requires_option << "/" << k.requires_value << "\n";
  }
  for (const auto &q : p.requirements)
    o << "requirement feature=" << q.feature << " package=" << q.package << " version=" << q.version
      << " requires=" << q.requires_feature << " conditions=" << map_text(q.conditions) << "\n";
  for (const auto &x : p.patches) {
    o << "patch feature=" << x.feature << " target=" << i(x.target) << " address=" << x.address
      << " expected=" << bytes_text(x.expected) << " replace=" << bytes_text(x.replace)
      << " from=" << x.replace_from_option << "/" << i(x.replace_from_encoding) << "/" << x.replace_from_offset
      << "/" << x.replace_from_addend << "/" << x.omit_when_default << " when=" << x.when_option << "="
      << x.when_value << " conditions=" << map_text(x.conditions) << " when_integer=" << x.has_when_integer << "/"
      << x.when_integer_option << "/" << i(x.when_integer_op) << "/" << x.when_integer_value << " order=" << x.order
      << " fields=";
    for (const auto &f : x.fields)
      o << f.offset << ":" << bytes_text(f.replace) << ":" << f.option << ":" << i(f.encoding) << ":" << f.addend
        << ";";
    o << "\n";
  }
  for (const auto &v : p.overlays)
    o << "overlay feature=" << v.feature << " target=" << i(v.target) << " offset=" << v.offset
      << " file=" << v.file.string() << " resource=" << v.resource << " resource_offset=" << v.resource_offset
      << " sha256=" << v.sha256 << " expected=" << v.expected_sha256 << " size=" << v.size
      << " conditions=" << map_text(v.conditions) << " when_feature=" << v.has_when_feature << "/" << v.when_package
      << "/" << v.when_feature << "/" << v.when_enabled << " order=" << v.order << "\n";
  for (const auto &x : p.plugins)
    o << "plugin feature=" << x.feature << " id=" << x.id << " conditions=" << map_text(x.conditions)
      << " order=" << x.order << " netplay=" << x.netplay_local_view << x.netplay_input << x.netplay_host_output
      << x.netplay_host_only << "\n";
  for (const auto &r : p.resources)
    o << "resource feature=" << r.feature << " conditions=" << map_text(r.conditions) << " id=" << r.id
      << " label=" << r.label << " description=" << r.description << " patterns=" << r.file_patterns
      << " file_description=" << r.file_description << " texture=" << r.texture_game_id << " format=" << r.format
      << " required=" << r.required << " size=" << r.size << " sha256=" << r.sha256 << " shared=" << r.shared_source
      << " input_only=" << r.input_only << " hidden=" << r.hidden << " default=" << r.default_path << "\n";
  for (const auto &d : p.derived_discs)
    o << "derived_disc kind=" << d.kind << " patch=" << d.patch.string() << " patch_sha256=" << d.patch_sha256
      << " output_size=" << d.output_size << " output_sha256=" << d.output_sha256 << " when=" << d.when_option << "="
      << d.when_value << " conditions=" << map_text(d.conditions) << "\n";
  return o.str();
}

}  // namespace kelvantor::modtest
