#include "host/audio_pump.h"

#include "core/interrupts.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"

namespace {
bool s_device_open = false;  // this build opens no audio device
}

extern "C" {

bool spu_output_suppressed(void) { return !s_device_open; }

void sdl_audio_pump_midframe(void) {
  if (!s_device_open) spu_output_drop(spu_output_available());
}

}  // extern "C"

void host_audio_install_headless() {
  audio_trace_init();
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  sdl_audio_pump_midframe();
}
