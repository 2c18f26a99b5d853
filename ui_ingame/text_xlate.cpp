// In-game text translation. No translation patches are loaded in this build,
// so there is nothing to re-apply after an upload.
#include "ui_ingame/text_xlate.h"

extern "C" {

void text_xlate_vram_upload(int x, int y, int w, int h) {
  (void)x;
  (void)y;
  (void)w;
  (void)h;
}

void text_xlate_on_dispatch(CPUState *, unsigned) {}

}  // extern "C"
