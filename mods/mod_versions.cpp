// Versions, version requirements, option values and constraints.
#include "mods/mod_versions.h"

#include <charconv>

namespace KelvantorV4 {

namespace {

// Digits only, at least one, fitting a signed 64-bit number (leading zeros
// allowed).
bool read_component(const std::string &text, size_t begin, size_t end, int64_t &out) {
  if (begin >= end) return false;
  uint64_t v = 0;
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    if (v > uint64_t(INT64_MAX)) return false;
  }
  out = int64_t(v);
  return true;
}

void set_error(std::string *error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

ParsedVersion parse_semver(const std::string &text) {
  ParsedVersion v;
  std::string core = text;
  const size_t dash = core.find('-');
  if (dash != std::string::npos) {
    v.prerelease = core.substr(dash + 1);
    core.resize(dash);
  }
  const size_t d1 = core.find('.');
  if (d1 == std::string::npos) return v;
  const size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string::npos) return v;
  if (core.find('.', d2 + 1) != std::string::npos) return v;
  if (!read_component(core, 0, d1, v.major) || !read_component(core, d1 + 1, d2, v.minor) ||
      !read_component(core, d2 + 1, core.size(), v.patch))
    return v;
  v.valid = true;
  return v;
}

int compare_semver(const std::string &a, const std::string &b) {
  const ParsedVersion va = parse_semver(a);
  const ParsedVersion vb = parse_semver(b);
  if (!va.valid || !vb.valid) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (va.major != vb.major) return va.major < vb.major ? -1 : 1;
  if (va.minor != vb.minor) return va.minor < vb.minor ? -1 : 1;
  if (va.patch != vb.patch) return va.patch < vb.patch ? -1 : 1;
  const bool ea = va.prerelease.empty();
  const bool eb = vb.prerelease.empty();
  if (ea != eb) return ea ? 1 : -1;
  const int c = va.prerelease.compare(vb.prerelease);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool version_satisfies(const std::string &version, const std::string &requirement) {
  const std::string &r = requirement;
  if (r.empty() || r == "*") return true;
  if (r.rfind(">=", 0) == 0) return compare_semver(version, r.substr(2)) >= 0;
  if (r.rfind("<=", 0) == 0) return compare_semver(version, r.substr(2)) <= 0;
  if (r[0] == '>') return compare_semver(version, r.substr(1)) > 0;
  if (r[0] == '<') return compare_semver(version, r.substr(1)) < 0;
  if (r[0] == '^') {
    const std::string rest = r.substr(1);
    const ParsedVersion base = parse_semver(rest);
    const ParsedVersion v = parse_semver(version);
    return base.valid && v.valid && v.major == base.major && compare_semver(version, rest) >= 0;
  }
  return version == r;
}

bool parse_canonical_int64(const std::string &text, int64_t &out) {
  int64_t v = 0;
  const char *first = text.data();
  const char *last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last) return false;
  // The canonical check refuses what from_chars would not read anyway
  // (blanks, '+') as well as leading zeros and "-0".
  if (std::to_string(v) != text) return false;
  out = v;
  return true;
}

bool valid_option_value(const ModOption &option, const std::string &value) {
  switch (option.type) {
    case ModOptionType::boolean:
      return value == "true" || value == "false";
    case ModOptionType::choice:
      for (const ModChoice &c : option.choices)
        if (c.value == value) return true;
      return false;
    default:
      break;
  }
  int64_t v = 0;
  if (!parse_canonical_int64(value, v)) return false;
  if (v < option.min || v > option.max || option.step <= 0) return false;
  return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
}

const ModFeature *find_feature(const ModPackage &package, const std::string &feature) {
  for (const ModFeature &f : package.features)
    if (f.id == feature) return &f;
  return nullptr;
}

const ModOption *find_option(const ModPackage &package, const std::string &feature, const std::string &option) {
  for (const ModOption &o : package.options)
    if (o.feature == feature && o.id == option) return &o;
  return nullptr;
}

const ModResource *find_resource(const ModPackage &package, const std::string &feature,
                                 const std::string &resource) {
  for (const ModResource &r : package.resources)
    if (r.feature == feature && r.id == resource) return &r;
  return nullptr;
}

bool selection_feature_enabled(const ModPackage &package, const ModSelection &selection,
                               const std::string &feature) {
  const ModFeature *f = find_feature(package, feature);
  if (!f) return false;
  if (f->legacy) return selection.enabled;
  const auto it = selection.features.find(feature);
  if (it != selection.features.end() && it->second.enabled.has_value()) return *it->second.enabled;
  return f->default_enabled;
}

std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature, const std::string &option) {
  const ModFeature *f = find_feature(package, feature);
  if (f && f->legacy) {
    const auto v = selection.values.find(option);
    if (v != selection.values.end()) return v->second;
  } else if (f) {
    const auto fs = selection.features.find(feature);
    if (fs != selection.features.end()) {
      const auto v = fs->second.values.find(option);
      if (v != fs->second.values.end()) return v->second;
    }
  }
  const ModOption *o = find_option(package, feature, option);
  return o ? o->default_value : std::string();
}

std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature, const std::string &option) {
  return effective_option_value(package, selection, feature, option);
}

bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                      const ModConditionMap &conditions) {
  for (const auto &[option, required] : conditions)
    if (effective_option_value(package, selection, feature, option) != required) return false;
  return true;
}

bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueLookup &value,
                          std::string *error) {
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  const std::vector<std::string> &ids = constraint.options;
  if (ids.size() < 2) return true;
  auto label = [&](const std::string &id) {
    const ModOption *o = find_option(package, constraint.feature, id);
    return o ? o->label : id;
  };
  for (size_t i = 1; i < ids.size(); ++i) {
    int64_t a = 0, b = 0;
    if (!parse_canonical_int64(value(ids[i - 1]), a) || !parse_canonical_int64(value(ids[i]), b)) {
      set_error(error, "constraint references a non-integer value");
      return false;
    }
    const bool up = constraint.direction == ModOrderDirection::nondecreasing;
    if (up ? a > b : a < b) {
      set_error(error, label(ids[i - 1]) +
                           (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                           label(ids[i]));
      return false;
    }
  }
  return true;
}

bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error) {
  if (!find_feature(package, constraint.feature)) return true;
  if (!selection_feature_enabled(package, selection, constraint.feature)) return true;
  switch (constraint.kind) {
    case ModConstraintKind::requires_feature: {
      const ModFeature *req = find_feature(package, constraint.requires_feature);
      const std::string name = req && !req->name.empty() ? req->name : constraint.requires_feature;
      if (!req || !selection_feature_enabled(package, selection, constraint.requires_feature)) {
        set_error(error, "requires " + name + " to be enabled");
        return false;
      }
      if (constraint.requires_option.empty()) return true;
      if (prospective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
          constraint.requires_value)
        return true;
      const ModOption *o = find_option(package, constraint.requires_feature, constraint.requires_option);
      const std::string label = o && !o->label.empty() ? o->label : constraint.requires_option;
      set_error(error, "requires " + name + " " + label + " = " + constraint.requires_value);
      return false;
    }
    case ModConstraintKind::ordered_integer:
      return constraint_satisfied(
          package, constraint,
          [&](const std::string &option) {
            return prospective_option_value(package, selection, constraint.feature, option);
          },
          error);
  }
  set_error(error, "unsupported constraint kind");
  return false;
}

bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string *failing_feature, std::string *error) {
  for (const ModConstraint &k : package.constraints) {
    std::string why;
    if (!runtime_constraint_satisfied(package, selection, k, &why)) {
      if (failing_feature) *failing_feature = k.feature;
      set_error(error, why);
      return false;
    }
  }
  return true;
}

}  // namespace KelvantorV4
