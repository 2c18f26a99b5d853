// The guest memory and CPU the in-process debug server tests run against:
// RAM set up by memory_init with a generated BIOS image, and a CPU state
// registered with the server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/process_hooks.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/client_files.h"
#include "debug/server_commands.h"

namespace kelvantor::debugtest {

// The image is written once per test process and removed when it ends.
inline std::string debug_bios_path() {
  struct BiosFile {
    std::string path;
    BiosFile() : path(::testing::TempDir() + "debug_bios_" + std::to_string(::getpid())) {
      std::FILE *f = std::fopen(path.c_str(), "wb");
      for (int i = 0; i < 524288; ++i) std::fputc(i & 0xFF, f);
      std::fclose(f);
    }
    // A death test's forked child runs this too; only the creator removes it.
    pid_t owner = ::getpid();
    ~BiosFile() {
      if (::getpid() == owner) std::remove(path.c_str());
    }
  };
  static const BiosFile file;
  return file.path;
}

class DebugMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    psx_mod_set_main_ram_8mb(0);
    memory_init(debug_bios_path().c_str());
    std::memset(&cpu, 0, sizeof cpu);
    memory_attach_cpu_bus(&cpu);
    frame_history_reset_for_tests();
    debug_server_set_cpu(&cpu);
  }
  void TearDown() override {
    debug_server_set_cpu(nullptr);
    frame_history_reset_for_tests();
  }
  // Runs one request line as the poll would.
  static std::string run(const std::string &line) { return debug_server_run_line(line); }
  static uint8_t *ram() { return memory_get_ram_ptr(); }

  CPUState cpu{};
};

// A folder of a test under the screenshot folder, where debug clients name
// the files they ask for: name(file) is what a client sends and path(file)
// where the file lands. Made empty and removed at the end.
struct ClientFolder {
  explicit ClientFolder(const std::string &tag)
      : leaf(tag + "_" + std::to_string(::getpid())), dir(std::filesystem::path(client_file_root()) / leaf) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
  }
  ~ClientFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string name(const std::string &file) const { return leaf + "/" + file; }
  std::string path(const std::string &file) const { return (dir / file).string(); }

  const std::string leaf;
  const std::filesystem::path dir;
};

// A reply spread over several lines as one text.
inline std::string join_lines(const std::string &text) {
  std::string joined;
  for (char c : text)
    if (c != '\n') joined += c;
  return joined;
}

// One request with id 7; a reply spread over several lines is joined
// before parsing.
inline nlohmann::json ask_joined(const std::string &name, const std::string &args = "") {
  return nlohmann::json::parse(join_lines(debug_server_run_line("{\"cmd\":\"" + name + "\",\"id\":7" + args + "}")));
}

// Lower-case hex of bytes [from, end) of `bytes`, as the dump commands print.
template <typename Bytes>
std::string lower_hex(const Bytes &bytes, size_t from) {
  std::string hex;
  for (size_t i = from; i < bytes.size(); ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", unsigned(bytes[i]));
    hex += b;
  }
  return hex;
}

}  // namespace kelvantor::debugtest
