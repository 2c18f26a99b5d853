// Render-pass transactions: availability, checkpoint, frozen guest time under
// a watchdog, the span, the restore, verification and fault accounting.
#include "framegen/render_pass_gl.h"

namespace {
int s_nesting = 0;
int s_netplay_allowed = 0;
}  // namespace

extern "C" {

int render_pass_netplay_enabled(void) { return s_netplay_allowed; }
int render_pass_active(void) { return s_nesting; }

}  // extern "C"
