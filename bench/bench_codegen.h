// Shared set-up of the benchmarks that translate the kernels guest program:
// the source and build folders for the tests' code-generation harness, the
// harness itself, a scratch folder removed however main() returns, and a
// seconds clock.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// Folders of the source tree (set by the build) and of the build (two
// levels above this program, which lives in <build>/bench).
std::string kv_bench_source_dir() { return KELVANTOR_BENCH_SOURCE_DIR; }

std::string kv_bench_binary_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
  self = self.substr(0, self.rfind('/'));
  return self.substr(0, self.rfind('/'));
}

}  // namespace

#define KELVANTOR_SOURCE_DIR kv_bench_source_dir()
#define KELVANTOR_BINARY_DIR kv_bench_binary_dir()
#include "tests/modules/codegen_harness.h"

namespace bench_codegen {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Removes the bench's module cache folder however main() returns.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() { codegen_test::spawn_capture({"rm", "-rf", path}); }
};

}  // namespace bench_codegen
