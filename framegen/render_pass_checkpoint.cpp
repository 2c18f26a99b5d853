// Render-pass checkpoint: the machine state a pass can change, saved before
// the span and put back after it, and the hash that proves the restore.
#include "framegen/render_pass_gl.h"

#include <cstdlib>

extern "C" {

int render_pass_verification_enabled(void) {
  static const int on = [] {
    const char *v = std::getenv("PSX_RENDER_PASS_VERIFY");
    return v && v[0] && v[0] != '0' ? 1 : 0;
  }();
  return on;
}

}  // extern "C"
