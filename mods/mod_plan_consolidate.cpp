// The last phase of resolution: one derived disc at most, identical entries
// merged, contending plugins, writes and overlays of different features
// refused; then the plan's canonical text and fingerprint, or the emptied
// failed plan. Collision detection walks only the overlapping byte range of
// each pair of entries; there is no per-byte table.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mods/mod_plan_build.h"
#include "mods/mod_store_files.h"

namespace KelvantorV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

std::string hex_number(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string hex_bytes(const std::vector<uint8_t> &bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// "<target>:0x<b>-0x<b+1>": the location of one contested byte.
std::string byte_resource(ModPatchTarget target, uint64_t b) {
  return std::string(mod_target_name(target)) + ":0x" + hex_number(b) + "-0x" + hex_number(b + 1);
}

// A run of bytes at a position of a target.
struct Span {
  uint64_t begin = 0;
  const uint8_t *bytes = nullptr;
  uint64_t size = 0;
};

// The lowest position inside both spans where their bytes differ.
bool lowest_difference(const Span &a, const Span &b, uint64_t &at) {
  const uint64_t lo = std::max(a.begin, b.begin);
  const uint64_t hi = std::min(a.begin + a.size, b.begin + b.size);
  for (uint64_t x = lo; x < hi; ++x)
    if (a.bytes[x - a.begin] != b.bytes[x - b.begin]) {
      at = x;
      return true;
    }
  return false;
}

bool lowest_difference(const std::vector<Span> &a, const std::vector<Span> &b, uint64_t &at) {
  bool found = false;
  for (const Span &x : a)
    for (const Span &y : b) {
      uint64_t here = 0;
      if (lowest_difference(x, y, here) && (!found || here < at)) {
        at = here;
        found = true;
      }
    }
  return found;
}

// The range an overlay covers (cut at the end of the position space).
Span overlay_span(const Overlay &o) {
  return {o.offset, o.data.data(), std::min<uint64_t>(o.data.size(), UINT64_MAX - o.offset)};
}

bool ranges_meet(const Span &a, const Span &b) {
  return a.begin < b.begin + b.size && b.begin < a.begin + a.size;
}

Span guard_span(const Write &w) { return {w.address, w.expected.data(), w.expected.size()}; }

// The bytes a write owns: its replacement, or its fields.
std::vector<Span> owned_spans(const Write &w) {
  if (w.fields.empty()) return {{w.address, w.replace.data(), w.replace.size()}};
  std::vector<Span> spans;
  for (const Write::Field &f : w.fields) spans.push_back({w.address + f.offset, f.bytes.data(), f.bytes.size()});
  return spans;
}

bool write_valid(const Write &w) {
  if (w.expected.empty() || w.address > UINT64_MAX - w.expected.size()) return false;
  if (w.fields.empty()) return w.replace.size() == w.expected.size();
  if (!w.replace.empty()) return false;
  uint64_t end = 0;
  for (const Write::Field &f : w.fields) {
    if (f.bytes.empty() || f.offset < end || f.offset > w.expected.size() ||
        f.bytes.size() > w.expected.size() - f.offset)
      return false;
    end = f.offset + f.bytes.size();
  }
  return true;
}

bool same_fields(const Write &a, const Write &b) {
  if (a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
  return true;
}

bool identical(const Write &a, const Write &b) {
  return a.address == b.address && a.expected == b.expected && a.replace == b.replace && same_fields(a, b);
}

class Consolidation {
 public:
  explicit Consolidation(ModResolution &plan) : plan_(plan) {}

  void run() {
    derived_discs();
    plugins();
    writes();
    overlays();
  }

 private:
  void refuse(const std::string &subject, const std::string &what, const std::string &package,
              const std::string &feature, const std::string &other_package, const std::string &other_feature) {
    const std::string message =
        package + "/" + feature + what + subject + " with " + other_package + "/" + other_feature;
    plan_.diagnostics.push_back({message, subject, package, feature, other_package, other_feature});
    plan_.errors.push_back(message);
  }

  void derived_discs() {
    if (plan_.derived_discs.size() <= 1) return;
    std::string line = "more than one derived-disc provider is active: ";
    for (size_t i = 0; i < plan_.derived_discs.size(); ++i)
      line += (i ? ", " : "") + plan_.derived_discs[i].package_id;
    plan_.errors.push_back(line);
  }

  void plugins() {
    std::vector<ModResolution::Plugin> accepted;
    for (ModResolution::Plugin &p : plan_.plugins) {
      const auto same = std::find_if(accepted.begin(), accepted.end(),
                                     [&](const ModResolution::Plugin &a) { return a.plugin_id == p.plugin_id; });
      if (same == accepted.end()) {
        accepted.push_back(std::move(p));
      } else if (same->package_id != p.package_id || same->feature_id != p.feature_id) {
        refuse("plugin:" + p.plugin_id, " collides at ", p.package_id, p.feature_id, same->package_id,
               same->feature_id);
      }
    }
    plan_.plugins = std::move(accepted);
  }

  // Whether W survives the comparison with the accepted write K.
  bool compatible(const Write &w, const Write &k) {
    // Owned bytes lie inside the guard: writes whose guards do not overlap
    // cannot contend.
    if (!ranges_meet(guard_span(w), guard_span(k))) return true;
    uint64_t at = 0;
    if (lowest_difference(guard_span(w), guard_span(k), at)) {
      refuse(byte_resource(w.target, at), " has an incompatible guard at ", w.package_id, w.feature_id,
             k.package_id, k.feature_id);
      return false;
    }
    if (lowest_difference(owned_spans(w), owned_spans(k), at)) {
      refuse(byte_resource(w.target, at), " collides at ", w.package_id, w.feature_id, k.package_id, k.feature_id);
      return false;
    }
    return true;
  }

  void writes() {
    std::vector<Write> accepted;
    for (Write &w : plan_.writes) {
      if (!write_valid(w)) {
        plan_.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
        continue;
      }
      bool keep = true;
      for (const Write &k : accepted) {
        if (k.target != w.target) continue;
        if (identical(w, k)) {
          keep = false;
          break;
        }
        if (!compatible(w, k)) {
          keep = false;
          break;
        }
      }
      if (keep) accepted.push_back(std::move(w));
    }
    plan_.writes = std::move(accepted);
  }

  void overlays() {
    std::vector<Overlay> accepted;
    for (Overlay &o : plan_.overlays) {
      const Span covered = overlay_span(o);
      bool keep = true;
      for (const Write &k : plan_.writes) {
        uint64_t at = 0;
        if (k.target != o.target || !ranges_meet(guard_span(k), covered)) continue;
        if (lowest_difference(owned_spans(k), {covered}, at)) {
          refuse(byte_resource(o.target, at), " collides at ", o.package_id, o.feature_id, k.package_id,
                 k.feature_id);
          keep = false;
          break;
        }
      }
      for (size_t i = 0; keep && i < accepted.size(); ++i) {
        const Overlay &l = accepted[i];
        if (l.target != o.target) continue;
        if (l.offset == o.offset && l.data == o.data && l.expected_sha256 == o.expected_sha256) {
          keep = false;
          break;
        }
        uint64_t at = 0;
        if (lowest_difference(covered, overlay_span(l), at)) {
          refuse(byte_resource(o.target, at), " collides at ", o.package_id, o.feature_id, l.package_id,
                 l.feature_id);
          keep = false;
        }
      }
      if (keep) accepted.push_back(std::move(o));
    }
    plan_.overlays = std::move(accepted);
  }

  ModResolution &plan_;
};

}  // namespace

const char *mod_target_name(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
  }
  return "main_exe";
}

void consolidate_plan(ModResolution &plan) { Consolidation(plan).run(); }

std::string mod_plan_canonical_text(const ModResolution &plan, const std::string &disc_digest) {
  std::string text = "source_disc=" + disc_digest + "\n";
  for (const auto &package : plan.packages) {
    const ModPackage &r = *package;
    if (std::none_of(r.features.begin(), r.features.end(), [](const ModFeature &f) { return !f.host_only; }))
      continue;
    text += r.id + "@" + r.version + "\n";
    const auto entry = plan.selections.find(r.id);
    for (const ModFeature &f : r.features) {
      if (f.host_only) continue;
      bool on = f.default_enabled;
      const std::map<std::string, std::string> *values = nullptr;
      if (entry != plan.selections.end()) {
        const ModSelection &s = entry->second;
        if (f.legacy) {
          on = s.enabled;
          values = &s.values;
        } else {
          const auto fe = s.features.find(f.id);
          if (fe != s.features.end()) {
            on = fe->second.enabled.value_or(f.default_enabled);
            values = &fe->second.values;
          }
        }
      }
      text += "feature:" + f.id + "=" + (on ? "enabled" : "disabled") + "\n";
      for (const ModOption &o : r.options) {
        if (o.feature != f.id) continue;
        const auto stored = values ? values->find(o.id) : std::map<std::string, std::string>::const_iterator();
        const bool has = values && stored != values->end();
        text += "feature:" + f.id + ":" + o.id + "=" + (has ? stored->second : o.default_value) + "\n";
      }
    }
  }
  for (const Write &w : plan.writes) {
    if (w.fields.empty()) {
      text += std::string(mod_target_name(w.target)) + "@" + hex_number(w.address) + ":" + hex_bytes(w.expected) +
              ">" + hex_bytes(w.replace);
    } else {
      text += std::string("sparse_") + mod_target_name(w.target) + "@" + hex_number(w.address) +
              ":guard=" + hex_bytes(w.expected) + ":owned=";
      for (const Write::Field &f : w.fields) text += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
    }
    text += ":" + w.package_id + ":" + w.feature_id + "\n";
  }
  for (const Overlay &o : plan.overlays)
    text += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
            hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" +
            o.feature_id + "\n";
  for (const ModResolution::DerivedDisc &d : plan.derived_discs)
    text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
            d.output_sha256 + ":" + d.package_id + "\n";
  for (const ModResolution::Plugin &p : plan.plugins)
    if (!p.host_only) text += "plugin:" + p.plugin_id + ":" + p.package_id + ":" + p.feature_id + "\n";
  for (const ModResolution::Resource &q : plan.resources) {
    text += "resource:" + q.package_id + ":" + q.feature_id + ":" + q.resource_id + "=";
    text += q.bytes ? q.format + ":" + std::to_string(q.bytes->size()) + ":" + q.sha256 : q.path;
    text += "\n";
  }
  return text;
}

void finish_plan(ModResolution &plan, const std::string &disc_digest,
                 const std::map<std::string, ModSelection> &effective) {
  if (!plan.errors.empty()) {
    plan.fail();
    return;
  }
  plan.selections = effective;
  plan.fingerprint = mod_store::fingerprint_text(mod_plan_canonical_text(plan, disc_digest));
  plan.ok = true;
}

}  // namespace KelvantorV4
