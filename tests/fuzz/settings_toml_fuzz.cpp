// The player's settings.toml and a title's game_options.toml on arbitrary
// contents, through the bounded TOML reader. settings.toml is read at start-up
// outside any exception handler, so a throw from its loader is a fault; a
// file it accepts must come back unchanged through its own writer (the text
// the launcher saves is read again on the next start). A game_options.toml
// may be refused with an exception, but what it accepts obeys the declared
// rules (sizes of 1 or 2, min <= max).
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "config/game_options.h"
#include "config/user_settings.h"
#include "fuzz/fuzz_work.h"

namespace fs = std::filesystem;

namespace {

void check_settings(const fs::path& file) {
  const KelvantorV4::UserSettings first = KelvantorV4::load_user_settings(file);
  if (first.syntax_error) return;
  if (first.has_deadzone && (first.deadzone < 0 || first.deadzone > 32767)) std::abort();
  const std::string text = KelvantorV4::user_settings_text(file, first);
  const fs::path again = file.parent_path() / "again.toml";
  kelvantor_fuzz::write_input(again, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const KelvantorV4::UserSettings second = KelvantorV4::load_user_settings(again);
  if (second.syntax_error) std::abort();
  if (KelvantorV4::user_settings_text(again, second) != text) std::abort();
}

void check_game_options(const fs::path& file) {
  try {
    for (const KelvantorV4::GameOption& o : KelvantorV4::load_game_options(file)) {
      if (o.size != 1 && o.size != 2) std::abort();
      if (o.has_range && o.max < o.min) std::abort();
    }
  } catch (const std::exception&) {
    // A refused file: the runtime reports it and arms no option.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = kelvantor_fuzz::work_folder("kv_fuzz_settings", "player");
  kelvantor_fuzz::write_input(dir / "settings.toml", data, size);
  check_settings(dir / "settings.toml");
  kelvantor_fuzz::write_input(dir / "game_options.toml", data, size);
  check_game_options(dir / "game_options.toml");
  return 0;
}
