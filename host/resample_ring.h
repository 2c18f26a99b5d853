// The resampling audio ring between the SPU (producer, 44.1 kHz of guest
// time) and the host audio device (consumer, the device's rate): a
// polyphase windowed-sinc resampler whose step a small proportional
// controller trims to hold the buffered audio near a target latency. It
// primes to the target before playing and fades a held sample out over
// 3 ms when it runs dry. No locks inside: the owner serialises push and pull
// with the audio device's lock.
#pragma once

#include <cstdint>

extern "C" {

struct RabConfig {
  int32_t channels;
  double input_rate;
  double output_rate;
  int32_t taps;
  int32_t phases;
  double target_ms;
  double max_ms;
  double kp;
  double ki;
  double max_correction;
  double smoothing_ms;
  double max_slew_pct_per_s;
  double deadband_ms;
};

struct RabStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underrun_frames;
  uint64_t overrun_frames;
  double fill_ms;
  double correction;
};

struct RabState {
  RabConfig config;
  int32_t half_taps;
  float *filter;  // phases rows of taps coefficients
  float *ring;    // ring_frames x channels samples
  int64_t ring_frames;
  uint64_t write_pos;
  double read_pos;
  double step;
  double smoothed_error;
  double correction;
  double integrator;
  double gain;
  int32_t primed;
  float last_sample[2];
  RabStats stats;
};

void rab_config_defaults(RabConfig *config);
// 0 on success; 1 null argument, 2 channels, 3 taps, 4 phases, 5 rates,
// 6 filter allocation, 7 ring allocation.
int rab_init(RabState *state, const RabConfig *config);
void rab_free(RabState *state);
void rab_push(RabState *state, const int16_t *frames, int32_t count);
void rab_pull(RabState *state, int16_t *out, int32_t frames);
double rab_fill_ms(const RabState *state);
void rab_resume_after_sink(RabState *state);
void rab_get_stats(const RabState *state, RabStats *out);

}  // extern "C"
