// Environment switch and number readers (core/env.h): each reader accepts
// exactly the values its comment names, over the texts on which the rules
// part ways (empty, "0"-prefixed, "1"-prefixed, words, spaces, signs, huge
// numbers), and an unset variable or a null name reads as unset.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/env.h"
#include "support/saved_env.h"

namespace env_test {
namespace {

constexpr const char *kVar = "KV_ENV_TEST_VALUE";

// Sets kVar to `value`, or unsets it for null.
void put(const char *value) {
  if (value) setenv(kVar, value, 1);
  else unsetenv(kVar);
}

std::string shown(const char *value) { return value ? "\"" + std::string(value) + "\"" : std::string("unset"); }

// Every text the switch rules are checked over; null stands for unset.
const std::vector<const char *> kSamples = {
    nullptr,
    "",
    "0",
    "1",
    "true",
    "yes",
    "2",
    " 1",
    "1x",
    "10",
    "-1",
    "00",
    "0x1",
    "off",
    "false",
    " 0",
    "99999999999999999999",
};

// Checks `reader` on every sample: on exactly for the texts in `accepted`
// (null in it: on when unset).
void expect_accepts(bool (*reader)(const char *), const std::vector<const char *> &accepted) {
  kelvantor::test::SavedEnv saved(kVar);
  for (const char *value : kSamples) {
    put(value);
    bool want = false;
    for (const char *a : accepted) want = want || (a == value) || (a && value && std::string(a) == value);
    EXPECT_EQ(reader(kVar), want) << "value " << shown(value);
  }
}

TEST(EnvFlags, ExactlyOneAcceptsOnlyTheTextOne) { expect_accepts(env_flag_exactly_one, {"1"}); }

TEST(EnvFlags, StartsWithOneAcceptsTextsBeginningWithOne) {
  expect_accepts(env_flag_starts_with_one, {"1", "1x", "10"});
}

TEST(EnvFlags, SetNotZeroRejectsUnsetEmptyAndZeroPrefixedTexts) {
  expect_accepts(env_flag_set_not_zero,
                 {"1", "true", "yes", "2", " 1", "1x", "10", "-1", "off", "false", " 0", "99999999999999999999"});
}

TEST(EnvFlags, SetNotExactlyZeroAcceptsZeroPrefixedTextsOtherThanZero) {
  expect_accepts(env_flag_set_not_exactly_zero, {"1", "true", "yes", "2", " 1", "1x", "10", "-1", "00", "0x1", "off",
                                                 "false", " 0", "99999999999999999999"});
}

TEST(EnvFlags, UnlessStartsZeroIsOnWhenUnsetOrEmpty) {
  expect_accepts(env_flag_unless_starts_zero, {nullptr, "", "1", "true", "yes", "2", " 1", "1x", "10", "-1", "off",
                                               "false", " 0", "99999999999999999999"});
}

TEST(EnvFlags, NonemptyAcceptsAnyText) {
  expect_accepts(env_flag_nonempty, {"0", "1", "true", "yes", "2", " 1", "1x", "10", "-1", "00", "0x1", "off", "false",
                                     " 0", "99999999999999999999"});
}

// The fallback forms answer the fallback only when the variable is unset; a
// set but empty value is off.
TEST(EnvFlags, FallbackFormsUseTheFallbackOnlyWhenUnset) {
  kelvantor::test::SavedEnv saved(kVar);
  struct Case {
    const char *value;
    int not_zero;                                      // env_flag_set_not_zero_or, fallback -1
    bool one_if_fallback_false, one_if_fallback_true;  // env_flag_starts_with_one_or
  };
  const Case cases[] = {
      {nullptr, -1, false, true}, {"", 0, false, false}, {"0", 0, false, false}, {"00", 0, false, false},
      {"1", 1, true, true},       {"1x", 1, true, true}, {"2", 1, false, false}, {"off", 1, false, false},
  };
  for (const Case &c : cases) {
    put(c.value);
    EXPECT_EQ(env_flag_set_not_zero_or(kVar, -1), c.not_zero) << shown(c.value);
    EXPECT_EQ(env_flag_starts_with_one_or(kVar, false), c.one_if_fallback_false) << shown(c.value);
    EXPECT_EQ(env_flag_starts_with_one_or(kVar, true), c.one_if_fallback_true) << shown(c.value);
  }
  put(nullptr);
  EXPECT_EQ(env_flag_set_not_zero_or(kVar, 7), 7);
}

TEST(EnvFlags, IsComparesTheWholeText) {
  kelvantor::test::SavedEnv saved(kVar);
  struct Case {
    const char *value, *wanted;
    bool match;
  };
  const Case cases[] = {
      {"exception", "exception", true},
      {"exception ", "exception", false},
      {"Exception", "exception", false},
      {"except", "exception", false},
      {nullptr, "exception", false},
      {"", "", true},
      {nullptr, "", false},
  };
  for (const Case &c : cases) {
    put(c.value);
    EXPECT_EQ(env_is(kVar, c.wanted), c.match) << shown(c.value) << " against \"" << c.wanted << "\"";
  }
}

TEST(EnvValues, EmptyValueIsSetButNotNonempty) {
  kelvantor::test::SavedEnv saved(kVar);
  put(nullptr);
  EXPECT_EQ(env_value(kVar), nullptr);
  EXPECT_EQ(env_value_nonempty(kVar), nullptr);
  put("");
  ASSERT_NE(env_value(kVar), nullptr);
  EXPECT_STREQ(env_value(kVar), "");
  EXPECT_EQ(env_value_nonempty(kVar), nullptr);
  put("/tmp/x");
  EXPECT_STREQ(env_value_nonempty(kVar), "/tmp/x");
}

// A null name is an unset variable for every reader.
TEST(EnvValues, NullNameReadsAsUnset) {
  EXPECT_EQ(env_value(nullptr), nullptr);
  EXPECT_FALSE(env_is(nullptr, ""));
  EXPECT_FALSE(env_flag_exactly_one(nullptr));
  EXPECT_FALSE(env_flag_starts_with_one(nullptr));
  EXPECT_TRUE(env_flag_starts_with_one_or(nullptr, true));
  EXPECT_FALSE(env_flag_set_not_zero(nullptr));
  EXPECT_EQ(env_flag_set_not_zero_or(nullptr, -1), -1);
  EXPECT_FALSE(env_flag_set_not_exactly_zero(nullptr));
  EXPECT_TRUE(env_flag_unless_starts_zero(nullptr));
  EXPECT_FALSE(env_flag_nonempty(nullptr));
  long n = 5;
  EXPECT_FALSE(env_long_prefix(nullptr, &n));
  EXPECT_FALSE(env_long_prefix_if_set(nullptr, &n));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(env_ull_prefix_or(nullptr, 9), 9u);
  EXPECT_EQ(env_double_prefix_or(nullptr, 2.5), 2.5);
}

// The long readers: which values count as set, and the number read from the
// leading digits in the given base.
TEST(EnvNumbers, LongPrefixReadsTheLeadingNumber) {
  kelvantor::test::SavedEnv saved(kVar);
  constexpr long kUntouched = 77;
  struct Case {
    const char *value;
    int base;
    bool set, set_with_empty;  // env_long_prefix, env_long_prefix_if_set
    long n;                    // what both store when they answer true
  };
  const Case cases[] = {
      {nullptr, 10, false, false, 0},
      {"", 10, false, true, 0},
      {"12", 10, true, true, 12},
      {"12x", 10, true, true, 12},
      {" 7", 10, true, true, 7},
      {"-5", 10, true, true, -5},
      {"x", 10, true, true, 0},
      {"0x1F", 0, true, true, 31},
      {"0x1F", 10, true, true, 0},
      {"010", 0, true, true, 8},
      {"010", 10, true, true, 10},
      {"99999999999999999999", 10, true, true, LONG_MAX},
      {"-99999999999999999999", 10, true, true, LONG_MIN},
  };
  for (const Case &c : cases) {
    put(c.value);
    const std::string what = shown(c.value) + " base " + std::to_string(c.base);
    long a = kUntouched, b = kUntouched;
    EXPECT_EQ(env_long_prefix(kVar, &a, c.base), c.set) << what;
    EXPECT_EQ(a, c.set ? c.n : kUntouched) << what;
    EXPECT_EQ(env_long_prefix_if_set(kVar, &b, c.base), c.set_with_empty) << what;
    EXPECT_EQ(b, c.set_with_empty ? c.n : kUntouched) << what;
    EXPECT_EQ(env_long_prefix_or(kVar, -9, c.base), c.set ? c.n : -9) << what;
  }
}

TEST(EnvNumbers, UnsignedPrefixWrapsNegativesAndSaturates) {
  kelvantor::test::SavedEnv saved(kVar);
  struct Case {
    const char *value;
    int base;
    unsigned long long n;
  };
  const Case cases[] = {
      {nullptr, 0, 4096}, {"", 0, 4096},          {"0", 0, 0},
      {"0x10", 0, 16},    {"ff", 16, 255},        {"0xA000E35C", 0, 0xA000E35Cull},
      {"12x", 10, 12},    {"-1", 10, ULLONG_MAX}, {"99999999999999999999999", 10, ULLONG_MAX},
  };
  for (const Case &c : cases) {
    put(c.value);
    EXPECT_EQ(env_ull_prefix_or(kVar, 4096, c.base), c.n) << shown(c.value) << " base " << c.base;
  }
}

TEST(EnvNumbers, DoublePrefixReadsTheLeadingNumber) {
  kelvantor::test::SavedEnv saved(kVar);
  struct Case {
    const char *value;
    double n;
  };
  const Case cases[] = {
      {nullptr, 60.0}, {"", 60.0}, {"1.5x", 1.5}, {"-2e3", -2000.0}, {"abc", 0.0}, {" 144", 144.0},
  };
  for (const Case &c : cases) {
    put(c.value);
    EXPECT_DOUBLE_EQ(env_double_prefix_or(kVar, 60.0), c.n) << shown(c.value);
  }
  put("inf");
  EXPECT_TRUE(std::isinf(env_double_prefix_or(kVar, 60.0)));
}

}  // namespace
}  // namespace env_test
