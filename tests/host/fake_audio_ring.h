// A resampling ring behind a device id that no stream backs (the audio lock
// is then a no-op), holding a given amount of audio: the audio update's
// catch-up sink reads it as the real one.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "host/audio_pump.h"
#include "host/resample_ring.h"

inline void install_fake_audio_ring(double target_ms, double fill_ms) {
  RabConfig c;
  rab_config_defaults(&c);
  c.channels = 2;
  c.input_rate = 44100.0;
  c.output_rate = 48000.0;
  c.target_ms = target_ms;
  c.max_ms = 400.0;
  ASSERT_EQ(rab_init(&s_drc, &c), 0);
  s_drc_ready = true;
  sdl_audio_device = 1;
  std::vector<int16_t> frames(static_cast<size_t>(44.1 * fill_ms) * 2, 100);
  rab_push(&s_drc, frames.data(), static_cast<int32_t>(frames.size() / 2));
}

inline void remove_fake_audio_ring() {
  if (s_drc_ready) rab_free(&s_drc);
  s_drc_ready = false;
  sdl_audio_device = 0;
}
