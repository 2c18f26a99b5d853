// Benchmarks that run guest code without a BIOS map an all-zero BIOS image:
// written to a temporary file, loaded, then removed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"

inline void bench_memory_init_zero_bios() {
  const std::string path = "/tmp/kv_bench_zero_bios_" + std::to_string(::getpid());
  std::vector<unsigned char> zeros(512 * 1024);
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  memory_init(path.c_str());
  std::remove(path.c_str());
}
