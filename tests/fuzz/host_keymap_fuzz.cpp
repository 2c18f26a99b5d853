// The host key map reader on arbitrary "config.ini" contents.
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "ui_ingame/host_keymap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/kv_fuzz_keymap_" + std::to_string(getpid()) + ".ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  host_keymap_load(path.c_str());
  char label[32];
  for (int a = -1; a <= HOST_KEY_ACTION_COUNT; ++a) {
    host_keymap_label(a, label, sizeof label);
    host_keymap_match_event(a, 'f', 9, 0x00C0);
  }
  std::remove(path.c_str());
  return 0;
}
