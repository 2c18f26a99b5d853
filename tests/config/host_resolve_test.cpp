// Path keys of the configuration files are resolved through host_resolve.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/host_resolve.h"

namespace {

namespace fs = std::filesystem;

TEST(HostResolve, RootedRelativeAndBareForms) {
  const fs::path cwd = fs::current_path();
  struct Case {
    fs::path base, path, expected;
  };
  for (const Case& c : {Case{"/proj", "/abs/file.bin", "/abs/file.bin"}, Case{"/proj", "discs/a.cue", "/proj/discs/a.cue"},
                        Case{"/proj", "../x", "/proj/../x"}, Case{"rel", "a", cwd / "rel/a"}, Case{"", "a", cwd / "a"},
                        Case{"rel", "/abs", "/abs"}, Case{"/proj", "", "/proj/"}}) {
    EXPECT_EQ(KelvantorV4::host_resolve(c.base, c.path), c.expected) << c.base << " + " << c.path;
  }
  // Nothing on disc is consulted: a missing base resolves the same way.
  EXPECT_EQ(KelvantorV4::host_resolve("/no/such/folder", "f"), fs::path("/no/such/folder/f"));
}

}  // namespace
