// Translated modules against the interpreter: every kernel of the guest test
// program is translated, compiled, loaded with dlopen and run natively from
// the same start state as the interpreter; registers, RAM, HI/LO, the
// load-delay slot, the load-shadow fields and the guest cycle count must be
// identical. Deliberately broken translations must be caught.
#include "tests/modules/codegen_harness.h"

#include <algorithm>
#include <set>

namespace codegen_test {
namespace {

struct Args {
  uint32_t a1, a2, a3;
};

// Argument sets: small, signed edges, large.
const Args kArgs[] = {
    {1, 2, 3},
    {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu},
    {0x12345678u, 0xFFFF8001u, 200},
    {7, 0, 41},
};

class CodegenDiff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new std::string(fresh_dir("diff"));
    path_ = new std::string(build_kernels(*cache_, {}, &log_));
  }
  static void TearDownTestSuite() {
    delete cache_;
    delete path_;
  }
  void SetUp() override {
    ASSERT_FALSE(path_->empty()) << log_;
    std::string why;
    ASSERT_TRUE(machine_.boot(&why)) << why;
  }

  // Differences of all kernels and argument sets, with their kinds.
  std::vector<std::string> all_differences(Module &module) {
    std::vector<std::string> out;
    for (const auto &[entry, fn] : module.funcs) {
      for (const Args &a : kArgs) {
        for (const std::string &d : compare(machine_, module, entry, a.a1, a.a2, a.a3)) {
          char where[64];
          std::snprintf(where, sizeof where, "func_%08X(%X,%X,%X) ", entry, a.a1, a.a2, a.a3);
          out.push_back(where + d);
        }
      }
    }
    return out;
  }

  static std::string *cache_;
  static std::string *path_;
  static std::string log_;
  Machine machine_;
};

std::string *CodegenDiff::cache_ = nullptr;
std::string *CodegenDiff::path_ = nullptr;
std::string CodegenDiff::log_;

TEST_F(CodegenDiff, EveryKernelButTheTrapIsTranslated) {
  const std::vector<std::string> ok = lines_with(log_, "FUNC ");
  size_t translated = 0;
  for (const std::string &l : ok) translated += l.find(" ok ") != std::string::npos;
  const std::vector<uint32_t> entries = manifest_entries(*path_);
  EXPECT_EQ(entries.size(), translated);
  EXPECT_EQ(entries.size(), 9u) << log_;
  // The BREAK kernel is reported and left out.
  bool trap_reported = false;
  for (const std::string &l : ok) trap_reported |= l.find("fail [unsupported] SPECIAL function 0x0D") != std::string::npos;
  EXPECT_TRUE(trap_reported) << log_;
}

TEST_F(CodegenDiff, NativeRunsEqualTheInterpreter) {
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(*path_, module, &why)) << why;
  ASSERT_FALSE(module.funcs.empty());
  const std::vector<std::string> diffs = all_differences(module);
  for (const std::string &d : diffs) ADD_FAILURE() << d;
}

TEST_F(CodegenDiff, TheComparisonCatchesBrokenTranslations) {
  struct Case {
    const char *flag;
    const char *kind;
  };
  const Case cases[] = {{"register", "register"}, {"hilo", "hilo"}, {"shadow", "shadow"}, {"cycles", "cycles"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flag);
    std::string log;
    const std::string path = build_kernels(fresh_dir(std::string("broken_") + c.flag),
                                           {"--break-semantics", c.flag}, &log);
    ASSERT_FALSE(path.empty()) << log;
    Module module;
    std::string why;
    ASSERT_TRUE(open_module(path, module, &why)) << why;
    const std::vector<std::string> diffs = all_differences(module);
    const bool seen = std::any_of(diffs.begin(), diffs.end(), [&](const std::string &d) {
      return d.find(std::string(") ") + c.kind + ":") != std::string::npos;
    });
    EXPECT_TRUE(seen) << "no " << c.kind << " difference among " << diffs.size();
  }
}

}  // namespace
}  // namespace codegen_test
