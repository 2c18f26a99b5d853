// Two threads read different files of the virtual disc at once, each in its
// own read session; each thread's cached reader is gone when its session
// ends. This program has no CD-ROM controller and no netplay: their answers
// below are "no disc" and "not active".
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

extern "C" {
void *cdrom_route_media_handle(void) { return nullptr; }
int iso_image_path(IsoHandle, char *, size_t) { return 0; }
int psx_netplay_active(void) { return 0; }
}

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + i / 2048);
  return b;
}

}  // namespace

TEST(ModDiscFilesTsan, TwoThreadsReadInTheirOwnSessions) {
  using namespace KelvantorV4;
  const std::string disc = std::string(KELVANTOR_BINARY_DIR) + "/discs/machine_fileread/machine_fileread.cue";
  RuntimeMods &s = mod_runtime_state();
  s.initialized = true;
  s.measured_disc_path = disc;
  s.plan.ok = true;
  s.plan.plugins.push_back({"kv.tsan", "pkg", "main"});
  s.activating = true;
  s.callback_plugin = &s.plan.plugins[0];
  const std::vector<uint8_t> blob = pattern(9000);
  uint32_t lba = 0;
  ASSERT_EQ(psx_mod_replace_disc_file("DATA/BLOB.BIN", blob.data(), blob.size(), &lba), 1);
  s.activating = false;
  s.callback_plugin = nullptr;

  auto worker = [](const char *path, std::vector<uint8_t> *out, bool *released) {
    bool cached = false;
    {
      ModDiscReadSession session;
      for (int round = 0; round < 50; ++round) {
        uint64_t size = 0;
        out->assign(16384, 0);
        if (!psx_mod_read_disc_file(path, out->data(), out->size(), &size)) return;
        out->resize(size);
      }
      cached = mod_disc_read_session_state().reader != nullptr;
    }
    *released = cached && mod_disc_read_session_state().reader == nullptr;
  };
  std::vector<uint8_t> a, b;
  bool a_released = false, b_released = false;
  std::thread ta(worker, "DATA/BLOB.BIN", &a, &a_released);
  std::thread tb(worker, "SYSTEM.CNF", &b, &b_released);
  ta.join();
  tb.join();
  EXPECT_EQ(a, blob);
  EXPECT_FALSE(b.empty());
  EXPECT_TRUE(a_released);
  EXPECT_TRUE(b_released);
  mod_runtime_clear_disc_additions(s);
}
