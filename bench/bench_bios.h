// Benchmarks that run guest code without a BIOS map an all-zero BIOS image:
// written to a temporary file, loaded, then removed. Those that need the
// open BIOS take it from the build folder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_state.h"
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

// Maps the build's open BIOS (the build folder is the first argument, else
// the one holding this program's folder) and attaches a fresh CPU to the
// bus; the CPU lives as long as the program.
inline CPUState *bench_memory_init_open_bios(int argc, char **argv) {
  namespace fs = std::filesystem;
  const fs::path build =
      argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path().parent_path();
  memory_init((build / "bios/openbios.bin").c_str());
  static CPUState cpu{};
  memory_attach_cpu_bus(&cpu);
  return &cpu;
}
