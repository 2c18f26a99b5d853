// The rule sets every selection operation, the effective selection set, the
// resolution and the manifest reader share: reading and ordering version
// texts, version requirements, option value texts, feature states and option
// values in a selection, and constraints. Free functions without state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace KelvantorV4 {

struct ParsedVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  // Everything after the first '-', unchecked.
  std::string prerelease;
  bool valid = false;
};

ParsedVersion parse_semver(const std::string &text);
// Negative, 0 or positive; only the sign carries meaning.
int compare_semver(const std::string &a, const std::string &b);
// "", "*", ">=v", "<=v", ">v", "<v", "^v", or an exact text.
bool version_satisfies(const std::string &version, const std::string &requirement);

// A text that is exactly the decimal form of a signed 64-bit number.
bool parse_canonical_int64(const std::string &text, int64_t &out);
bool valid_option_value(const ModOption &option, const std::string &value);

const ModFeature *find_feature(const ModPackage &package, const std::string &feature);
const ModOption *find_option(const ModPackage &package, const std::string &feature, const std::string &option);
const ModResource *find_resource(const ModPackage &package, const std::string &feature, const std::string &resource);

// Whether a feature is on in a selection: an undeclared feature is off, the
// legacy feature follows the package switch, any other feature its stored
// state or else its manifest default.
bool selection_feature_enabled(const ModPackage &package, const ModSelection &selection, const std::string &feature);

std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature, const std::string &option);
std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     const std::string &feature, const std::string &option);
bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                      const ModConditionMap &conditions);

using ModValueLookup = std::function<std::string(const std::string &option)>;
// An ordered_integer constraint over the values the lookup gives.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueLookup &value,
                          std::string *error);
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error);
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string *failing_feature, std::string *error);

}  // namespace KelvantorV4
