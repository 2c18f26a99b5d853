// Resolution of the stored selections into one activation plan: activation
// and checks of the packages, their dependency order, and the entries every
// active package contributes (writes, derived discs, overlays, plugins and
// resources). Consolidation and the fingerprint follow in
// mod_plan_consolidate.cpp.
#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_media.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plan_build.h"
#include "mods/mod_plugins.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"

namespace KelvantorV4 {

namespace {

using ActiveMap = std::map<std::string, const ModPackage *>;
using SelectionMap = std::map<std::string, ModSelection>;

constexpr const char kBuiltinPrefix[] = "builtin:";

bool builtin_name(const ModPackage &package, std::string &name) {
  if (package.resolver.rfind(kBuiltinPrefix, 0) != 0) return false;
  name = package.resolver.substr(sizeof kBuiltinPrefix - 1);
  return true;
}

bool any_feature_on(const ModPackage &package, const ModSelection &selection) {
  for (const ModFeature &f : package.features)
    if (selection_feature_enabled(package, selection, f.id)) return true;
  return false;
}

bool target_matches(const ModTarget &t, const std::string &game_id, const std::string &content_digest,
                    const std::string &disc_digest) {
  return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == content_digest) &&
         (t.disc_sha256.empty() || t.disc_sha256 == disc_digest);
}

// An entry counts when its owning feature (the first feature with its id)
// is on and its conditions hold.
bool entry_on(const ModPackage &package, const ModSelection &selection, const std::string &feature,
              const ModConditionMap &conditions) {
  return find_feature(package, feature) && selection_feature_enabled(package, selection, feature) &&
         conditions_match(package, selection, feature, conditions);
}

template <typename T>
void stable_sort_by_order(std::vector<const T *> &entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const T *a, const T *b) { return a->order < b->order; });
}

bool integer_predicate_holds(ModIntegerPredicateOp op, int64_t value, int64_t bound) {
  switch (op) {
    case ModIntegerPredicateOp::eq: return value == bound;
    case ModIntegerPredicateOp::ne: return value != bound;
    case ModIntegerPredicateOp::lt: return value < bound;
    case ModIntegerPredicateOp::le: return value <= bound;
    case ModIntegerPredicateOp::gt: return value > bound;
    case ModIntegerPredicateOp::ge: return value >= bound;
  }
  return false;
}

// One package visit of the second phase.
class PackageVisit {
 public:
  PackageVisit(const ModPackageManager &manager, const ModPackage &package, const ModSelection &selection,
               const ActiveMap &active, const SelectionMap &effective, bool live, ModResolution &plan)
      : manager_(manager), r_(package), s_(selection), active_(active), effective_(effective), live_(live),
        plan_(plan) {}

  void run() {
    std::string name;
    if (builtin_name(r_, name)) {
      run_builtin(name);
    } else {
      derived_discs();
      patches();
    }
    overlays();
    plugins();
    resources();
  }

 private:
  void error(const std::string &feature, const std::string &text) {
    plan_.errors.push_back(r_.id + "/" + feature + ": " + text);
  }

  void derived_discs() {
    if (r_.features.empty() || !r_.features[0].legacy || !s_.enabled) return;
    for (const ModDerivedDisc &d : r_.derived_discs) {
      if (!conditions_match(r_, s_, "legacy", d.conditions)) continue;
      plan_.derived_discs.push_back({d.kind, d.patch.string(), d.patch_sha256, uint64_t(d.output_size),
                                     d.output_sha256, r_.id});
    }
  }

  bool patch_applies(const ModPatch &p) const {
    if (!find_feature(r_, p.feature) || !selection_feature_enabled(r_, s_, p.feature)) return false;
    if (!conditions_match(r_, s_, p.feature, p.conditions)) return false;
    if (p.has_when_integer) {
      int64_t value = 0;
      if (!parse_canonical_int64(effective_option_value(r_, s_, p.feature, p.when_integer_option), value))
        return false;
      if (!integer_predicate_holds(p.when_integer_op, value, p.when_integer_value)) return false;
    }
    return true;
  }

  void patches() {
    std::vector<const ModPatch *> applying;
    for (const ModPatch &p : r_.patches)
      if (patch_applies(p)) applying.push_back(&p);
    stable_sort_by_order(applying);
    for (const ModPatch *p : applying) {
      ModResolution::Write w;
      w.target = p->target;
      w.address = uint64_t(p->address);
      w.expected = p->expected;
      w.package_id = r_.id;
      w.feature_id = p->feature;
      if (!p->fields.empty()) {
        if (sparse_fields(*p, w)) plan_.writes.push_back(std::move(w));
      } else if (!p->replace_from_option.empty()) {
        if (replace_from(*p, w)) plan_.writes.push_back(std::move(w));
      } else {
        w.replace = p->replace;
        plan_.writes.push_back(std::move(w));
      }
    }
  }

  bool replace_from(const ModPatch &p, ModResolution::Write &w) {
    const std::string text = effective_option_value(r_, s_, p.feature, p.replace_from_option);
    if (p.omit_when_default) {
      const ModOption *option = find_option(r_, p.feature, p.replace_from_option);
      if (option && text == option->default_value) return false;
    }
    std::vector<uint8_t> encoded;
    w.replace = p.expected;
    if (!encode_option_value(text, p.replace_from_addend, p.replace_from_encoding, encoded) ||
        !place_encoded(w.replace, p.replace_from_encoding, uint64_t(p.replace_from_offset), encoded)) {
      error(p.feature, "could not encode replace_from option " + p.replace_from_option);
      return false;
    }
    return w.replace != w.expected || p.omit_when_default;
  }

  bool sparse_fields(const ModPatch &p, ModResolution::Write &w) {
    std::vector<ModResolution::Write::Field> pieces;
    for (const ModPatchField &f : p.fields) {
      const uint64_t offset = uint64_t(f.offset);
      if (f.option.empty()) {
        pieces.push_back({offset, f.replace});
        continue;
      }
      std::vector<uint8_t> encoded;
      if (!encode_option_value(effective_option_value(r_, s_, p.feature, f.option), f.addend, f.encoding, encoded)) {
        error(p.feature, "could not encode sparse field option " + f.option);
        return false;
      }
      if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
        pieces.push_back({offset, {encoded[0], encoded[1]}});
        pieces.push_back({offset + 4, {encoded[2], encoded[3]}});
      } else {
        pieces.push_back({offset, std::move(encoded)});
      }
    }
    for (ModResolution::Write::Field &piece : pieces) {
      const bool inside = piece.offset <= p.expected.size() && piece.bytes.size() <= p.expected.size() - piece.offset;
      if (inside && std::equal(piece.bytes.begin(), piece.bytes.end(), p.expected.begin() + ptrdiff_t(piece.offset)))
        continue;
      w.fields.push_back(std::move(piece));
    }
    if (w.fields.empty()) return false;
    std::stable_sort(w.fields.begin(), w.fields.end(),
                     [](const auto &a, const auto &b) { return a.offset < b.offset; });
    return true;
  }

  void run_builtin(const std::string &name) {
    const ModBuiltinResolver *resolver = mod_builtin_resolver(name);
    if (!resolver) return;  // the checks already failed the plan
    const ModBuiltinResolverContext context{&active_, &effective_};
    // The resolver appends to vectors of its own, so that it can neither
    // drop nor change what earlier packages contributed.
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    bool ok = false;
    std::string thrown;
    try {
      ok = (*resolver)(r_, s_, context, writes, errors);
    } catch (const std::exception &e) {
      thrown = e.what();
    } catch (...) {
      thrown = "unknown error";
    }
    const bool had_errors = !plan_.errors.empty() || !errors.empty();
    for (ModResolution::Write &w : writes) plan_.writes.push_back(std::move(w));
    for (std::string &e : errors) plan_.errors.push_back(std::move(e));
    if (!thrown.empty())
      plan_.errors.push_back(r_.id + ": built-in resolver failed: " + thrown);
    else if (!ok && !had_errors)
      plan_.errors.push_back(r_.id + ": built-in resolver failed");
  }

  bool feature_state_of(const std::string &package, const std::string &feature) const {
    const auto it = active_.find(package);
    if (it == active_.end() || !find_feature(*it->second, feature)) return false;
    return selection_feature_enabled(*it->second, selection_or_default(effective_, package), feature);
  }

  // The verified bytes of a resource, loaded at most once per visit. Empty
  // with the loader's text (possibly empty) in `why` on failure.
  ModMediaBytes load(const ModResource &q, std::string &why) {
    const auto key = std::make_pair(q.feature, q.id);
    const auto cached = cache_.find(key);
    if (cached != cache_.end()) return cached->second;
    const std::string path = effective_resource_path(r_, s_, q.feature, q.id, {}).string();
    ModMediaBytes bytes;
    bool ok = false;
    try {
      ok = mod_media_loader()(path, q.format, uint64_t(q.size), q.sha256, bytes, &why);
    } catch (const std::exception &e) {
      why = e.what();
    } catch (...) {
      why = "unknown error";
    }
    if (!ok || !bytes) {
      // A loader that claimed success without bytes has nothing to serve.
      if (ok && why.empty()) why = "media loader returned no content";
      return nullptr;
    }
    cache_.emplace(key, bytes);
    return bytes;
  }

  bool overlay_applies(const ModOverlay &o) const {
    if (live_ && !r_.prepare.empty() && !o.resource.empty()) return false;
    if (!entry_on(r_, s_, o.feature, o.conditions)) return false;
    if (o.has_when_feature && feature_state_of(o.when_package, o.when_feature) != o.when_enabled) return false;
    return true;
  }

  bool overlay_payload(const ModOverlay &o, std::vector<uint8_t> &payload) {
    if (o.resource.empty()) {
      std::string why;
      if (!mod_store::read_file(o.file, payload, &why)) {
        error(o.feature, why);
        return false;
      }
      return true;
    }
    std::string why;
    const ModResource *q = find_resource(r_, o.feature, o.resource);
    ModMediaBytes bytes = q ? load(*q, why) : nullptr;
    const uint64_t start = uint64_t(o.resource_offset), length = uint64_t(o.size);
    if (!bytes || o.resource_offset < 0 || o.size < 0 || start > bytes->size() || length > bytes->size() - start) {
      error(o.feature, why.empty() ? "overlay resource is unavailable or out of bounds" : why);
      return false;
    }
    payload.assign(bytes->begin() + ptrdiff_t(start), bytes->begin() + ptrdiff_t(start + length));
    return true;
  }

  void overlays() {
    std::vector<const ModOverlay *> applying;
    for (const ModOverlay &o : r_.overlays)
      if (overlay_applies(o)) applying.push_back(&o);
    stable_sort_by_order(applying);
    for (const ModOverlay *o : applying) {
      ModResolution::Overlay entry;
      if (!overlay_payload(*o, entry.data)) continue;
      if (o->size < 0 || entry.data.size() != uint64_t(o->size) ||
          mod_store::fingerprint_text(entry.data) != o->sha256) {
        error(o->feature, "overlay payload changed after installation");
        continue;
      }
      entry.target = o->target;
      entry.offset = uint64_t(o->offset);
      entry.sha256 = o->sha256;
      entry.expected_sha256 = o->expected_sha256;
      entry.package_id = r_.id;
      entry.feature_id = o->feature;
      plan_.overlays.push_back(std::move(entry));
    }
  }

  void plugins() {
    std::vector<const ModPlugin *> applying;
    for (const ModPlugin &p : r_.plugins)
      if (entry_on(r_, s_, p.feature, p.conditions)) applying.push_back(&p);
    stable_sort_by_order(applying);
    for (const ModPlugin *p : applying) {
      if (!mod_plugin_registered(p->id)) {
        error(p->feature, "trusted plugin is unavailable: " + p->id);
        continue;
      }
      plan_.plugins.push_back({p->id, r_.id, p->feature, p->netplay_local_view, p->netplay_input,
                               p->netplay_host_output, p->netplay_host_only});
    }
  }

  void resources() {
    for (const ModResource &q : r_.resources) {
      if (q.input_only || (live_ && !r_.prepare.empty())) continue;
      if (!entry_on(r_, s_, q.feature, q.conditions)) continue;
      const std::string path =
          effective_resource_path(r_, s_, q.feature, q.id, manager_.generated_resource_default(r_.id, q.feature, q.id))
              .string();
      if (path.empty()) {
        if (q.required) error(q.feature, "required resource not selected: " + q.id);
        continue;
      }
      ModResolution::Resource entry{r_.id, q.feature, q.id, path, q.format, q.sha256, nullptr};
      if (!q.sha256.empty()) {
        std::string why;
        entry.bytes = load(q, why);
        if (!entry.bytes) {
          error(q.feature, q.id + ": " + why);
          continue;
        }
      }
      plan_.resources.push_back(std::move(entry));
    }
  }

  const ModPackageManager &manager_;
  const ModPackage &r_;
  const ModSelection &s_;
  const ActiveMap &active_;
  const SelectionMap &effective_;
  const bool live_;
  ModResolution &plan_;
  std::map<std::pair<std::string, std::string>, ModMediaBytes> cache_;
};

// Depth-first dependency order: a package after the active packages it
// depends on; among independent packages the ascending id order decides.
class DependencyOrder {
 public:
  DependencyOrder(const ActiveMap &active, ModResolution &plan) : active_(active), plan_(plan) {}

  std::vector<const ModPackage *> run() {
    for (const auto &[id, record] : active_) visit(id);
    return order_;
  }

 private:
  enum class State { unvisited, visiting, done };

  void visit(const std::string &id) {
    State &state = states_[id];
    if (state == State::done) return;
    if (state == State::visiting) {
      plan_.errors.push_back("dependency cycle includes " + id);
      return;
    }
    state = State::visiting;
    const ModPackage *record = active_.at(id);
    std::vector<std::string> deps;
    for (const ModRequirement &d : record->dependencies)
      if (active_.count(d.id)) deps.push_back(d.id);
    std::sort(deps.begin(), deps.end());
    for (const std::string &dep : deps) visit(dep);
    states_[id] = State::done;
    order_.push_back(record);
  }

  const ActiveMap &active_;
  ModResolution &plan_;
  std::map<std::string, State> states_;
  std::vector<const ModPackage *> order_;
};

}  // namespace

bool encode_option_value(const std::string &text, int64_t addend, ModValueEncoding encoding,
                         std::vector<uint8_t> &out) {
  int64_t number = 0, value = 0;
  if (!parse_canonical_int64(text, number) || __builtin_add_overflow(number, addend, &value) || value < 0)
    return false;
  uint64_t largest = 0xFFFFFFFFu;
  size_t width = 4;
  switch (encoding) {
    case ModValueEncoding::u8: largest = 0xFF, width = 1; break;
    case ModValueEncoding::u16le: largest = 0xFFFF, width = 2; break;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32: break;
    default: return false;
  }
  if (uint64_t(value) > largest) return false;
  const uint32_t v = uint32_t(value);
  out.clear();
  if (encoding == ModValueEncoding::mips_lui_ori_u32) {
    // The LUI immediate (bits 16..31), then the ORI immediate (bits 0..15).
    out = {uint8_t(v >> 16), uint8_t(v >> 24), uint8_t(v), uint8_t(v >> 8)};
    return true;
  }
  for (size_t i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return true;
}

bool place_encoded(std::vector<uint8_t> &replace, ModValueEncoding encoding, uint64_t offset,
                   const std::vector<uint8_t> &encoded) {
  if (encoding == ModValueEncoding::mips_lui_ori_u32) {
    // Bytes 0, 1, 4 and 5 of the guarded LUI/ORI pair; opcodes and
    // registers keep the guard's bytes.
    if (replace.size() < 8 || encoded.size() != 4) return false;
    replace[0] = encoded[0];
    replace[1] = encoded[1];
    replace[4] = encoded[2];
    replace[5] = encoded[3];
    return true;
  }
  if (offset > replace.size() || encoded.size() > replace.size() - offset) return false;
  std::copy(encoded.begin(), encoded.end(), replace.begin() + ptrdiff_t(offset));
  return true;
}

ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &content_digest,
                                         const std::string &disc_digest, bool live) const {
  ModResolution plan;
  try {
    const SelectionMap effective = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

    // Activation and targets.
    ActiveMap active;
    for (const auto &[id, versions] : packages) {
      const auto entry = effective.find(id);
      const ModSelection &s = selection_or_default(effective, id);
      const ModPackage *record = find_selected(packages, id, s);
      if (!record) {
        if (entry != effective.end()) plan.errors.push_back("selected package/version is not installed: " + id);
        continue;
      }
      if (!any_feature_on(*record, s)) continue;
      const bool matched = std::any_of(record->targets.begin(), record->targets.end(), [&](const ModTarget &t) {
        return target_matches(t, game_id, content_digest, disc_digest);
      });
      if (!matched) {
        plan.errors.push_back("package does not target this game/image: " + id);
        continue;
      }
      active.emplace(id, record);
    }

    // Checks of the active packages.
    for (const auto &[id, record] : active) {
      const ModPackage &r = *record;
      const auto entry = effective.find(id);
      const ModSelection &s = selection_or_default(effective, id);
      for (const ModRequirement &d : r.dependencies) {
        const auto dep = active.find(d.id);
        if (dep == active.end())
          plan.errors.push_back(id + " requires enabled package " + d.id);
        else if (!version_satisfies(dep->second->version, d.version))
          plan.errors.push_back(id + " requires " + d.id + " " + d.version);
      }
      for (const std::string &c : r.conflicts)
        if (active.count(c)) plan.errors.push_back(id + " conflicts with " + c);
      std::string failing, message;
      if (!package_constraints_satisfied(r, s, &failing, &message))
        plan.errors.push_back(id + "/" + failing + ": " + message);
      if (entry != effective.end()) {
        for (const ModOption &o : r.options) {
          const ModFeature *owner = find_feature(r, o.feature);
          if (!owner || !selection_feature_enabled(r, s, o.feature)) continue;
          const std::map<std::string, std::string> *values = &s.values;
          if (!owner->legacy) {
            const auto fe = s.features.find(o.feature);
            if (fe == s.features.end()) continue;
            values = &fe->second.values;
          }
          const auto stored = values->find(o.id);
          if (stored != values->end() && !valid_option_value(o, stored->second))
            plan.errors.push_back(id + "/" + o.feature + ": invalid value for " + o.id);
        }
      }
      std::string name;
      if (builtin_name(r, name) && !mod_builtin_resolver(name))
        plan.errors.push_back(id + ": built-in resolver is unavailable: " + name);
    }

    const std::vector<const ModPackage *> order = DependencyOrder(active, plan).run();
    if (!plan.errors.empty()) {
      plan.fail();
      return plan;
    }

    // The entries of every active package, in dependency order.
    for (const ModPackage *record : order) {
      PackageVisit(*this, *record, selection_or_default(effective, record->id), active, effective, live, plan).run();
      plan.packages.push_back(std::make_shared<const ModPackage>(*record));
    }

    consolidate_plan(plan);
    finish_plan(plan, disc_digest, effective);
  } catch (const std::exception &e) {
    plan.errors.push_back(std::string("resolution failed: ") + e.what());
    plan.fail();
  }
  return plan;
}

}  // namespace KelvantorV4
