// Environment switches and numbers read by the runtime's subsystems.
//
// Each reader is named by the values it accepts. The switches do not share
// one truth rule: each keeps the rule it has always had, so pick the reader
// whose accepted values match the switch's documentation. A null name reads
// as unset everywhere.
#pragma once

#include <cstdlib>
#include <cstring>

// The value of `name`, or null when it is unset.
inline const char *env_value(const char *name) { return name ? std::getenv(name) : nullptr; }

// The value of `name` when it is set and not empty, otherwise null.
inline const char *env_value_nonempty(const char *name) {
  const char *v = env_value(name);
  return v && *v ? v : nullptr;
}

// ---------------------------------------------------------------- switches --

// True when the environment variable `name` is set to exactly `value`.
inline bool env_is(const char *name, const char *value) {
  const char *v = env_value(name);
  return v && std::strcmp(v, value) == 0;
}

// On only for the exact text "1": "10", "1x", " 1", "true" and "yes" are off.
inline bool env_flag_exactly_one(const char *name) { return env_is(name, "1"); }

// On when the value begins with '1': "1", "10" and "1x" are on; unset, "",
// "0", "2", " 1", "true" and "yes" are off.
inline bool env_flag_starts_with_one(const char *name) {
  const char *v = env_value(name);
  return v && v[0] == '1';
}

// As env_flag_starts_with_one when set (so "" is off), `fallback` when unset.
inline bool env_flag_starts_with_one_or(const char *name, bool fallback) {
  return env_value(name) ? env_flag_starts_with_one(name) : fallback;
}

// On when set, not empty and not beginning with '0': "1", "2", "-1", " 0",
// "true", "yes" and even "off" are on; unset, "", "0", "00" and "0x1" are off.
inline bool env_flag_set_not_zero(const char *name) {
  const char *v = env_value(name);
  return v && v[0] && v[0] != '0';
}

// As env_flag_set_not_zero (1 on, 0 off, "" off) when set, `fallback` when
// unset; a tri-state read with fallback -1.
inline int env_flag_set_not_zero_or(const char *name, int fallback) {
  return env_value(name) ? (env_flag_set_not_zero(name) ? 1 : 0) : fallback;
}

// On when set, not empty and not exactly "0": unlike env_flag_set_not_zero,
// "00" and "0x1" are on. Unset, "" and "0" are off.
inline bool env_flag_set_not_exactly_zero(const char *name) {
  const char *v = env_value(name);
  return v && v[0] && std::strcmp(v, "0") != 0;
}

// On unless set to a value beginning with '0': unset, "", "1", "off" and
// "false" are on; "0", "00" and "0x1" are off. For switches on by default.
inline bool env_flag_unless_starts_zero(const char *name) {
  const char *v = env_value(name);
  return !(v && v[0] == '0');
}

// On unless set to a value whose first character is one of `off_firsts`:
// with "0FNfn", unset, "", "1", "yes" and "true" are on; "0", "no", "No",
// "false" and "F" are off.
inline bool env_flag_unless_starts_with_any(const char *name, const char *off_firsts) {
  const char *v = env_value(name);
  return !(v && v[0] && off_firsts && std::strchr(off_firsts, v[0]));
}

// On when set and not empty, whatever the text ("0" included).
inline bool env_flag_nonempty(const char *name) { return env_value_nonempty(name) != nullptr; }

// ----------------------------------------------------------------- numbers --
//
// The "prefix" readers take the leading number of the value the way strtol
// and its kin do: leading white space and a sign are accepted, anything after
// the number is ignored ("12x" reads 12), text without a number reads 0 and a
// value out of range reads the type's limit. `base` is strtol's (0 accepts
// "0x" hexadecimal and "0" octal prefixes).

// Set and not empty: stores the leading number in *out and answers true.
// Unset or empty: answers false and leaves *out alone.
inline bool env_long_prefix(const char *name, long *out, int base = 10) {
  const char *v = env_value_nonempty(name);
  if (!v) return false;
  *out = std::strtol(v, nullptr, base);
  return true;
}

// As env_long_prefix, but an empty value counts as set and reads 0.
inline bool env_long_prefix_if_set(const char *name, long *out, int base = 10) {
  const char *v = env_value(name);
  if (!v) return false;
  *out = std::strtol(v, nullptr, base);
  return true;
}

// The leading number when set and not empty, `fallback` when unset or empty.
inline long env_long_prefix_or(const char *name, long fallback, int base = 10) {
  long n = fallback;
  env_long_prefix(name, &n, base);
  return n;
}

// Unsigned form of env_long_prefix_or, read with strtoull: "-1" reads as the
// largest value.
inline unsigned long long env_ull_prefix_or(const char *name, unsigned long long fallback, int base = 10) {
  const char *v = env_value_nonempty(name);
  return v ? std::strtoull(v, nullptr, base) : fallback;
}

// Floating form of env_long_prefix_or, read with strtod ("inf" and "nan" are
// numbers there).
inline double env_double_prefix_or(const char *name, double fallback) {
  const char *v = env_value_nonempty(name);
  return v ? std::strtod(v, nullptr) : fallback;
}
