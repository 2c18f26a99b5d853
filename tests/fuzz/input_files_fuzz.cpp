// The pad and keyboard binding files on arbitrary contents: "input.ini" and
// "keybinds.ini" as the runtime reads them at start-up and as the launcher's
// stores read them. The same bytes go to both files (both are INI text).
// What each reader keeps obeys its rules: the runtime's dead zone stays in
// range and no player is left without keys; the launcher's pad store lists
// no more profiles than it holds; the launcher's keyboard store reads back
// exactly what it writes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/input_config.h"
#include "host/keybinds.h"
#include "launcher/pad_binds.h"
#include "launcher/psx_keybinds_store.h"
#include "fuzz/fuzz_work.h"

namespace fs = std::filesystem;

namespace {

bool terminated(const char *text, size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

void check_runtime(const fs::path &dir) {
  const std::string program = (dir / "kelvantor").string();
  load_input_config(program.c_str());
  if (controller_deadzone < 0 || controller_deadzone > 32767) std::abort();
  for (int player = 1; player <= 5; ++player) {
    bool any = false;
    for (int i = 0; i < psx_keybinds_button_count(); ++i) any = any || psx_keybinds_get_button(player, i) != 0;
    if (!any) std::abort();
  }
}

void check_launcher_pads(const fs::path &file) {
  const std::string path = file.string();
  tui_pad_binds_forget_all_for_tests();
  tui_psx_pad_binds_init(path.c_str());
  const int count = tui_psx_pad_binds_known_count(path.c_str());
  if (count < 0 || count > TUI_PAD_MAX_PROFILES) std::abort();
  for (int i = 0; i < count; ++i) {
    char id[64], name[96], label[96];
    std::memset(id, 'x', sizeof id);
    std::memset(name, 'x', sizeof name);
    if (tui_psx_pad_binds_known_at(path.c_str(), i, id, sizeof id, name, sizeof name)) {
      if (!terminated(id, sizeof id) || !terminated(name, sizeof name)) std::abort();
      for (int b = 0; b < TUI_PAD_MAX_BUTTONS; ++b) {
        std::memset(label, 'x', sizeof label);
        tui_psx_pad_binds_label(path.c_str(), id, b, label, sizeof label);
        if (!terminated(label, sizeof label)) std::abort();
      }
    }
  }
}

void check_launcher_keys(const fs::path &file) {
  const std::string path = file.string();
  tui_psx_binds_forget_for_tests();
  tui_psx_binds_init(path.c_str());
  uint32_t first[TUI_PSX_KB_PLAYERS][TUI_PSX_KB_INPUTS][2];
  for (int p = 0; p < TUI_PSX_KB_PLAYERS; ++p)
    for (int i = 0; i < TUI_PSX_KB_INPUTS; ++i)
      for (int slot = 0; slot < 2; ++slot) first[p][i][slot] = tui_psx_binds_get_slot(path.c_str(), p + 1, i, slot);
  tui_psx_binds_save(path.c_str());
  tui_psx_binds_forget_for_tests();
  tui_psx_binds_init(path.c_str());
  for (int p = 0; p < TUI_PSX_KB_PLAYERS; ++p)
    for (int i = 0; i < TUI_PSX_KB_INPUTS; ++i)
      for (int slot = 0; slot < 2; ++slot)
        if (tui_psx_binds_get_slot(path.c_str(), p + 1, i, slot) != first[p][i][slot]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fs::path dir = kelvantor_fuzz::work_folder("kv_fuzz_input", "binds");
  kelvantor_fuzz::write_input(dir / "input.ini", data, size);
  kelvantor_fuzz::write_input(dir / "keybinds.ini", data, size);
  check_runtime(dir);
  // The runtime may have written either file back; every reader starts from
  // the same bytes.
  kelvantor_fuzz::write_input(dir / "input.ini", data, size);
  check_launcher_pads(dir / "input.ini");
  kelvantor_fuzz::write_input(dir / "keybinds.ini", data, size);
  check_launcher_keys(dir / "keybinds.ini");
  return 0;
}
