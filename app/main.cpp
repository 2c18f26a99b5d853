// Process entry of the Kelvantor runtime.
#include "app/startup.h"
#include "mods/game_options.h"
#include "ui_ingame/frame_filters.h"
#include "ui_ingame/native_text.h"

// Functions the program exports only for code modules and plugins: nothing in
// the program calls them, so taking their addresses here links them in.
[[gnu::used]] static const void *const kModuleOnlyExports[] = {
    reinterpret_cast<const void *>(&tarvic_frame_blend_create),
    reinterpret_cast<const void *>(&tarvic_frame_blend_destroy),
    reinterpret_cast<const void *>(&tarvic_frame_blend_reset),
    reinterpret_cast<const void *>(&tarvic_frame_blend_apply),
    reinterpret_cast<const void *>(&tarvic_frame_blend_apply_holding),
    reinterpret_cast<const void *>(&tarvic_flash_guard_create),
    reinterpret_cast<const void *>(&tarvic_flash_guard_destroy),
    reinterpret_cast<const void *>(&tarvic_flash_guard_set_limit),
    reinterpret_cast<const void *>(&tarvic_flash_guard_get_limit),
    reinterpret_cast<const void *>(&tarvic_flash_guard_reset),
    reinterpret_cast<const void *>(&tarvic_flash_guard_apply),
    reinterpret_cast<const void *>(&tarvic_flash_guard_get_stats),
    reinterpret_cast<const void *>(&KelvantorV4::native_text_utf8),
    reinterpret_cast<const void *>(&KelvantorV4::native_text_encode),
    reinterpret_cast<const void *>(&KelvantorV4::native_font_compose),
    reinterpret_cast<const void *>(&psx_game_option_store),
};

int main(int argc, char **argv) { return kelvantor_main(argc, argv); }
